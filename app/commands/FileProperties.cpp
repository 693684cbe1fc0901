#include "app/commands/FileProperties.h"

#include <QUrl>
#include <cerrno>

#include "app/commands/PropertiesDialog.h"
#include "platform/desktop/FileManagerProperties.h"
#include "platform/file/FileLayer.h"

namespace {

QStringList ExistingPaths(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths)
        if (!p.isEmpty() && fl::EntryExists(p.toStdString())) out << p;
    return out;
}

}  // namespace

QStringList GetFilesDataObject(const QStringList& Paths) {
    QStringList uris;
    for (const QString& p : ExistingPaths(Paths))
        uris << QString::fromLatin1(QUrl::fromLocalFile(p).toEncoded());
    return uris;
}

void ShowFileProperties(const QStringList& Paths, QWidget* owner) {
    if (Paths.isEmpty()) return;
    const QStringList existing = ExistingPaths(Paths);
    if (existing.isEmpty()) throw PropertiesError(fl::SystemMessage(ENOENT));
    // A file manager that is there but fails (refuses, or its process ends with an error)
    // leaves the request to our own window.
    QString error;
    if (FileManagerAvailable() && ShowItemProperties(GetFilesDataObject(existing), QString(), error))
        return;
    auto* dialog = new TPropertiesDialog(existing, owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
