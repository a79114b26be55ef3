// The Qt driver of the HTTP layer: vf::http transfers on the GUI thread's Qt
// event loop.
//
// guiEventLoop() is the vf::http::EventLoop of the GUI thread: libcurl's
// sockets are watched with QSocketNotifiers (a notifier is disabled, then
// deleted, as soon as libcurl drops its socket), its time-out with one
// single-shot QTimer, and posted calls run from Qt's event dispatch.
//
// HttpTransfer ties a transfer to a context object:
//
//   int error = 0;
//   std::string reason;
//   tamsin::HttpTransfer* t = tamsin::HttpTransfer::start(this, request, callbacks, error, reason);
//
//  * Transfers start on the GUI thread only (start() refuses other threads).
//  * Callbacks run on the GUI thread from the event loop, never inside a
//    libcurl call and never inside start(); a callback may start and cancel
//    transfers (itself included) and destroy the context.
//  * Destroying the context cancels the transfer; so do cancel() and
//    deleting the HttpTransfer. A cancelled transfer gets no further callback.
//  * After its done callback the HttpTransfer deletes itself (later, from the
//    event loop); do not keep the raw pointer past it (use QPointer).
#pragma once

#include <QObject>

#include <memory>
#include <string>

#include "platform/http/Http.h"

namespace tamsin {

// The event loop of the GUI thread (made on first use; lives as long as the
// process). Use it on the GUI thread only.
vf::http::EventLoop& guiEventLoop();

class HttpTransfer final : public QObject {
public:
    // Starts `request` as a child of `context` (may be null: the transfer
    // then lives until it is done or cancelled). Null with `error` (a suite
    // code, or -1 off the GUI thread) and `reason` when it cannot start.
    static HttpTransfer* start(QObject* context, vf::http::Request request, vf::http::Transfer::Callbacks callbacks,
                               int& error, std::string& reason);
    ~HttpTransfer() override;

    // Stops the transfer (no callback afterwards) and deletes this object later.
    void cancel();
    bool running() const;
    vf::http::Progress progress() const;

private:
    explicit HttpTransfer(QObject* context);
    std::unique_ptr<vf::http::Transfer> m_transfer;
};

} // namespace tamsin
