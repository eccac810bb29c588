#pragma once

#ifdef _WIN32
#include <QAbstractEventDispatcher>

namespace orristest {

// The main thread's event dispatcher in a Windows test process. The tests run no event loop: a
// QProcess is driven by its waitFor* calls alone. It still needs a dispatcher to start the timer
// behind its stdin writes, and with Qt's own it also registers a thread-pool wait on the child's
// process handle. Wine 8's pool can run such a wait's callback after UnregisterWaitEx has returned
// (a wait that fires while it is being unregistered is queued all the same), and the callback then
// reads the freed notifier: the test process crashes. This dispatcher accepts timers and notifiers
// and never acts on them, which is all a process without an event loop saw of Qt's anyway.
class InertEventDispatcher : public QAbstractEventDispatcher {
public:
    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, int interval, Qt::TimerType type, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    bool registerEventNotifier(QWinEventNotifier* notifier) override;
    void unregisterEventNotifier(QWinEventNotifier* notifier) override;
    void wakeUp() override;
    void interrupt() override;
    void flush() override;
};

}  // namespace orristest
#endif
