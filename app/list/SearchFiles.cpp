#include "app/list/SearchFiles.h"

#include <cstdlib>
#include <utility>
#include <vector>

TcySearchFiles::TcySearchFiles(QObject* parent) : QObject(parent) {}

namespace {

// Both texts already case-folded.
bool MatchFolded(const QString& name, const QString& mask) {
    // Greedy match with one back-tracking point, the last "*".
    qsizetype n = 0, m = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == u'*') {
            starM = m++;
            starN = n;
        } else if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (starM >= 0) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*') ++m;
    return m == mask.size();
}

}  // namespace

bool TcySearchFiles::MatchesMask(const QString& name, const QString& mask) {
    return MatchFolded(name.toCaseFolded(), mask.toCaseFolded());
}

void TcySearchFiles::Execute() {
    // The start is resolved once: a folder reached through a link (the start itself or a
    // folder on its way) is read at its real place, so that no folder below it is reached
    // through a link. Entries are reported under the start as it was given.
    const std::string start = FromPath.toStdString();
    char* resolved = start.empty() ? nullptr : realpath(start.c_str(), nullptr);
    if (!resolved) return;
    const std::string real = resolved;
    free(resolved);
    DirEntry root;
    if (StatEntry(real, root) != 0 || !root.isFolder || root.isLink) return;
    WalkState state;
    for (const QString& m : MaskInclude) state.include.append(m.toCaseFolded());
    for (const QString& m : MaskExclude) state.exclude.append(m.toCaseFolded());
    WalkState* outer = walk_;
    walk_ = &state;
    QString from = FromPath;
    while (from.size() > 1 && from.endsWith(u'/')) from.chop(1);
    Walk(from, real, state);
    walk_ = outer;
    lastAborted_ = state.aborted;
    current_ = DirEntry();
    currentFolder_.clear();
    if (OnTerminate) OnTerminate(this);
}

void TcySearchFiles::Abort() {
    if (!walk_ || walk_->aborted) return;
    walk_->aborted = true;
    if (OnAbort) OnAbort(this);
}

void TcySearchFiles::Walk(const QString& folder, const std::string& real, WalkState& state) {
    std::vector<std::pair<QString, std::string>> subfolders;
    {
        DirReader reader(real);
        DirEntry e;
        while (!state.aborted && reader.Next(e)) {
            if (e.name.empty() || e.name[0] == '.') continue;
            QString name = QString::fromStdString(e.name);
            current_ = std::move(e);
            currentFolder_ = folder;
            if (current_.isFolder) {
                const QString full = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
                const bool link = current_.isLink;
                // The handler may process events; a walk started there replaces current_.
                const std::string subReal = (real == "/" ? real : real + '/') + current_.name;
                bool accept = true;
                if (OnValidateDirectory) OnValidateDirectory(this, full, true, false, accept);
                // A link to a folder is never entered.
                if (accept && SubDirectories && !link)
                    subfolders.emplace_back(full, subReal);
            } else {
                const QString folded = std::move(name).toCaseFolded();
                bool include = state.include.isEmpty();
                for (const QString& m : state.include) include = include || MatchFolded(folded, m);
                bool exclude = false;
                for (const QString& m : state.exclude) exclude = exclude || MatchFolded(folded, m);
                bool accept = include && !exclude;
                if (OnValidateFile) OnValidateFile(this, include, exclude, true, accept);
            }
            e = DirEntry();
        }
    }
    for (const auto& [sub, subReal] : subfolders) {
        if (state.aborted) return;
        Walk(sub, subReal, state);
    }
}
