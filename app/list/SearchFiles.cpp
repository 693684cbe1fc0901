#include "app/list/SearchFiles.h"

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
    DirEntry root;
    if (StatEntry(FromPath.toStdString(), root) != 0 || !root.isFolder || root.isLink) return;
    WalkState state;
    for (const QString& m : MaskInclude) state.include.append(m.toCaseFolded());
    for (const QString& m : MaskExclude) state.exclude.append(m.toCaseFolded());
    WalkState* outer = walk_;
    walk_ = &state;
    QString from = FromPath;
    while (from.size() > 1 && from.endsWith(u'/')) from.chop(1);
    Walk(from, state);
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

void TcySearchFiles::Walk(const QString& folder, WalkState& state) {
    std::vector<QString> subfolders;
    {
        DirReader reader(folder.toStdString());
        DirEntry e;
        while (!state.aborted && reader.Next(e)) {
            if (e.name.empty() || e.name[0] == '.') continue;
            QString name = QString::fromStdString(e.name);
            current_ = std::move(e);
            currentFolder_ = folder;
            if (current_.isFolder) {
                const QString full = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
                const bool link = current_.isLink;
                bool accept = true;
                if (OnValidateDirectory) OnValidateDirectory(this, full, true, false, accept);
                // A link to a folder is never entered.
                if (accept && SubDirectories && !link) subfolders.push_back(full);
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
    for (const QString& sub : subfolders) {
        if (state.aborted) return;
        Walk(sub, state);
    }
}
