#include "support/inertdispatcher.h"

#ifdef _WIN32
namespace orristest {

bool InertEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags) { return false; }
bool InertEventDispatcher::hasPendingEvents() { return false; }
void InertEventDispatcher::registerSocketNotifier(QSocketNotifier*) {}
void InertEventDispatcher::unregisterSocketNotifier(QSocketNotifier*) {}
void InertEventDispatcher::registerTimer(int, int, Qt::TimerType, QObject*) {}
bool InertEventDispatcher::unregisterTimer(int) { return true; }
bool InertEventDispatcher::unregisterTimers(QObject*) { return true; }
QList<QAbstractEventDispatcher::TimerInfo> InertEventDispatcher::registeredTimers(QObject*) const {
    return {};
}
int InertEventDispatcher::remainingTime(int) { return -1; }
bool InertEventDispatcher::registerEventNotifier(QWinEventNotifier*) { return true; }
void InertEventDispatcher::unregisterEventNotifier(QWinEventNotifier*) {}
void InertEventDispatcher::wakeUp() {}
void InertEventDispatcher::interrupt() {}
void InertEventDispatcher::flush() {}

}  // namespace orristest
#endif
