/*
 * Serves pending events unless fewer than EventPace milliseconds have passed since it last did;
 * the first call always serves them.
 */
#include "app/batch/EventPace.h"

#include <QCoreApplication>

void ProcessEventsPaced() {
    static QElapsedTimer last;
    if (last.isValid() && last.elapsed() < EventPace) return;
    QCoreApplication::processEvents();
    last.start();
}
