#include "MorvaneMac/App/QtPlayerExecutor.h"

#include <QMetaObject>
#include <QObject>

namespace morvane {

QtPlayerExecutor::QtPlayerExecutor() : receiver_(new QObject) {}

QtPlayerExecutor::~QtPlayerExecutor() {
    // The last owner may be a player thread: the receiver goes on its own
    // thread, after the calls already queued for it.
    receiver_->deleteLater();
}

void QtPlayerExecutor::post(std::function<void()> work) {
    QMetaObject::invokeMethod(receiver_, std::move(work), Qt::QueuedConnection);
}

} // namespace morvane
