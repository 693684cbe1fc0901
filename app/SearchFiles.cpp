/*
 * Walks a folder tree and reports folders and files through the callbacks. Execute checks that
 * FromPath is a real folder and not a link, then walks it with running_ set, clears the current
 * entry and calls OnTerminate. Abort only sets a flag, which the walk checks before each entry and
 * each subfolder. File names are matched case-insensitively against the include and exclude
 * wildcard masks.
 */
#include "app/SearchFiles.h"

#include <vector>

TcySearchFiles::TcySearchFiles(QObject* parent) : QObject(parent) {}

namespace {

// Both texts already case-folded.
bool MatchFolded(const QString& name, const QString& mask) {
    // Greedy match with one back-tracking point, the last "*".
    qsizetype n = 0, m = 0, starM = -1, starN = 0;
    // For example "abxc" against "a*c": the '*' is recorded at n = 1. When 'c' fails against 'b',
    // the match retries from n = 2, then n = 3, where it matches. A '?' matches exactly one
    // character.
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
    // Trailing stars match nothing, so "abc" matches "abc*".
    return m == mask.size();
}

}  // namespace

bool TcySearchFiles::MatchesMask(const QString& name, const QString& mask) {
    return MatchFolded(name.toCaseFolded(), mask.toCaseFolded());
}

void TcySearchFiles::Execute() {
    if (running_) return;
    DirEntry root;
    // A missing root, a file or a link returns without running and without OnTerminate.
    if (StatEntry(FromPath.toStdString(), root) != 0 || !root.isFolder || root.isLink) return;
    running_ = true;
    aborted_ = false;
    QString from = FromPath;
    while (from.size() > 1 && from.endsWith(u'/')) from.chop(1);
    Walk(from);
    running_ = false;
    current_ = DirEntry();
    currentFolder_.clear();
    if (OnTerminate) OnTerminate(this);
}

void TcySearchFiles::Abort() {
    if (!running_ || aborted_) return;
    aborted_ = true;
    if (OnAbort) OnAbort(this);
}

void TcySearchFiles::Walk(const QString& folder) {
    QStringList includeMasks, excludeMasks;
    // The masks are folded again in each Walk call, that is, once per folder.
    for (const QString& m : MaskInclude) includeMasks.append(m.toCaseFolded());
    for (const QString& m : MaskExclude) excludeMasks.append(m.toCaseFolded());
    std::vector<QString> subfolders;
    {
        // The reader lives inside a block, so each folder is closed before its subfolders are
        // walked and only one listing is open at a time.
        DirReader reader(folder.toStdString());
        DirEntry e;
        while (!aborted_ && reader.Next(e)) {
            // Names starting with '.' are skipped, folders as well as files.
            if (e.name.empty() || e.name[0] == '.') continue;
            // current_ and currentFolder_ hold the entry and its folder while the callbacks run.
            current_ = e;
            currentFolder_ = folder;
            const QString name = QString::fromStdString(e.name);
            const QString full = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
            if (e.isFolder) {
                bool accept = true;
                if (OnValidateDirectory) OnValidateDirectory(this, full, true, false, accept);
                // A link to a folder is never entered.
                if (accept && SubDirectories && !e.isLink) subfolders.push_back(full);
            } else {
                const QString folded = name.toCaseFolded();
                // An empty include list accepts every name, and any exclude match rejects the name
                // even when an include matched.
                bool include = includeMasks.isEmpty();
                for (const QString& m : includeMasks) include = include || MatchFolded(folded, m);
                bool exclude = false;
                for (const QString& m : excludeMasks) exclude = exclude || MatchFolded(folded, m);
                bool accept = include && !exclude;
                if (OnValidateFile) OnValidateFile(this, include, exclude, true, accept);
            }
        }
    }
    for (const QString& sub : subfolders) {
        // Subfolders are walked only after the whole current folder has been read, in listing
        // order.
        if (aborted_) return;
        Walk(sub);
    }
}
