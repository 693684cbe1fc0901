#pragma once
// The content type of every file extension the shared MIME database knows.
#include <QStringList>

// One ".ext=type/subtype" line per extension, looked up by extension alone, sorted by
// extension; extensions are lower case.
QStringList ReadContentTypes();
