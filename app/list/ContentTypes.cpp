/*
 * Gathers every suffix of every MIME type in Qt's database, lower-cased and without duplicates
 * through a set, sorts them, and asks the database for each one which type a name ending in that
 * extension matches by name alone.
 */
#include "app/list/ContentTypes.h"

#include <QMimeDatabase>
#include <QSet>

#include <algorithm>

QStringList ReadContentTypes() {
    QMimeDatabase db;
    QSet<QString> extensions;
    for (const QMimeType& type : db.allMimeTypes())
        for (const QString& suffix : type.suffixes())
            if (!suffix.isEmpty()) extensions.insert(suffix.toLower());
    QStringList sorted(extensions.begin(), extensions.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList lines;
    lines.reserve(sorted.size());
    for (const QString& ext : sorted) {
        // The type the database prefers for a name with this extension.
        const QMimeType type =
            db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
        // When the lookup yields only the database's default type, the part after '=' stays empty.
        lines.append(QLatin1Char('.') + ext + QLatin1Char('=') +
                     (type.isDefault() ? QString() : type.name()));
    }
    return lines;
}
