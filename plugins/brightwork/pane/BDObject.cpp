/*
 * Runs one component's download and keeps the state its table row shows. webDriverDownloading
 * resets the attempt state and calls startAttempt, which checks the folder and the address and
 * starts a transfer; the transfer's callbacks then update the percentage or end in fail. fail
 * either starts another attempt or records the error and tells the owner through the failed
 * callback. State changes that the table must show end in notifyChanged. The transfer pointer is
 * cleared before fail is called, because a retry stores a new transfer there.
 */
#include "plugins/brightwork/pane/BDObject.h"

#include <QTimer>

#include <unistd.h>

#include <cstdio>

#include "installer_host/kit/NotificationCenter.h"
#include "installer_host/kit/QtHttp.h"
#include "platform/config/Config.h"
#include "platform/http/Http.h"
#include "plugins/brightwork/core/Download.h"

using vf::plist::Value;

namespace {

constexpr int kMaxRedirects = 10;

bool Retried(int code)
{
    return code == vf::http::kErrorNotConnectedToInternet || code == vf::http::kErrorTimedOut ||
           code == vf::http::kErrorNetworkConnectionLost || code == vf::http::kErrorCannotFindHost;
}

} // namespace

BDObject::BDObject(QObject* parent) : QObject(parent) {}

BDObject::~BDObject()
{
    // The transfer's callbacks capture this object, so a running one is cancelled before the
    // members go.
    if (m_transfer) m_transfer->cancel();
}

brightwork::RowState BDObject::state() const
{
    brightwork::RowState state;
    state.percent = m_percent;
    state.installStatus = m_installStatus;
    state.cancelStatus = m_cancelStatus;
    state.errorCode = m_errorCode;
    return state;
}

void BDObject::webDriverDownloading(const std::string& address, const std::string& destination)
{
    // The retry count and the cancel mark belong to one address, so they start afresh here and not
    // in startAttempt, which retries share.
    m_retries = 0;
    m_address = address;
    m_destination = destination;
    m_cancelled = false;
    Value info = Value::Dictionary();
    info.set("TEST", Value::String(destination));
    tamsin::NotificationCenter::defaultCenter().postNotificationName("TestTest", this, info);
    startAttempt();
}

void BDObject::startAttempt()
{
    std::string folderError;
    if (!brightwork::EnsureDownloadFolder(folderError)) {
        brightwork::SayDownloadFolderProblem(folderError);
        // Failures found before a transfer exists are reported from the event loop, so the owner's
        // failed callback never runs inside webDriverDownloading. With this object as the timer's
        // context, the call is dropped if the object is destroyed first.
        QTimer::singleShot(0, this, [this] { fail(vf::http::kErrorCannotWriteToFile); });
        return;
    }
    const std::string service = vf::config::Current().serviceBaseAddress;
    if (!brightwork::ComponentAddressAllowed(m_address, service)) {
        std::fprintf(stderr, "Brightwork: %s is not downloaded: a plain http address while the service's is %s\n",
                     m_address.c_str(), service.c_str());
        QTimer::singleShot(0, this, [this] { fail(vf::http::kErrorUnsupportedURL); });
        return;
    }
    vf::http::Request request;
    request.url = m_address;
    request.outputFile = m_destination;
    request.maxRedirects = kMaxRedirects;
    request.caFile = vf::config::Current().serviceCAFile;
    request.idleTimeout = m_idleTimeout;
    vf::http::Transfer::Callbacks callbacks;
    callbacks.response = [this](const vf::http::Response& response) {
        if (response.status >= 400) {
            // The service's error page is no component: the download ends
            // here (a short page may already be in place: it goes too).
            if (m_transfer) m_transfer->cancel();
            m_transfer = nullptr;
            ::unlink(m_destination.c_str());
            fail(vf::http::kErrorBadServerResponse);
            return;
        }
        m_expected = response.expected;
        // The count restarts only when the length is known. With an unknown length Percentage
        // decides in the progress callback whether there is a value to show.
        if (m_expected > 0) {
            m_received = 0;
        }
        Value info = Value::Dictionary();
        info.set("Path", Value::String(m_destination));
        tamsin::NotificationCenter::defaultCenter().postNotificationName("downloadinfoo", this, info);
    };
    callbacks.progress = [this](const vf::http::Progress& progress) {
        m_received = progress.received;
        // Without a percentage the bar and m_percent keep their last value and the table is not
        // told.
        if (const std::optional<double> percent = brightwork::Percentage(m_received, m_expected)) {
            m_percent = *percent;
            m_bar.value = *percent;
            notifyChanged();
        }
    };
    callbacks.done = [this](const vf::http::Result& result) {
        // Cleared before fail, which may start a retry and store its transfer here; clearing
        // afterwards would lose the new one.
        m_transfer = nullptr;
        if (result.error != 0) {
            fail(result.error);
            return;
        }
        if (result.status >= 400) {
            ::unlink(m_destination.c_str());
            fail(vf::http::kErrorBadServerResponse);
            return;
        }
        tamsin::NotificationCenter::defaultCenter().postNotificationName("downloadcompleted", this);
        m_percent = 100.0;
        m_bar.value = 100.0;
        notifyChanged();
    };
    int error = 0;
    std::string reason;
    m_transfer = tamsin::HttpTransfer::start(this, request, callbacks, error, reason);
    if (m_transfer == nullptr) {
        std::fprintf(stderr, "Brightwork: cannot download %s: %s\n", m_address.c_str(), reason.c_str());
        // A start that fails without a code is reported as -1, since an error code of 0 reads as
        // "no error" to the pane, for example when it picks the downloads to cancel.
        const int code = error != 0 ? error : -1;
        QTimer::singleShot(0, this, [this, code] { fail(code); });
    }
}

void BDObject::fail(int code)
{
    // A failure that was already queued when the user cancelled ends here, so it neither retries
    // nor reports.
    if (m_cancelled) return;
    // A file that cannot be written is not tried again, and its bar goes back to 0. For the
    // retried codes the count is tested before it is raised: 0 and 1 pass and 2 does not, so an
    // address gets three attempts at most.
    if (code == vf::http::kErrorCannotWriteToFile) {
        m_errorCode = code;
        m_bar.value = 0.0;
    } else if (Retried(code) && m_retries <= 1) {
        ++m_retries;
        startAttempt();
        return;
    } else {
        m_errorCode = code;
    }
    std::fprintf(stderr, "Brightwork: the download of %s failed (%d)\n", m_address.c_str(), code);
    notifyChanged();
    if (failed) failed(this);
}

void BDObject::CancelDownload()
{
    // Set before the transfer is cancelled, so that an error reported as a result of cancelling is
    // ignored by fail.
    m_cancelled = true;
    if (m_transfer) m_transfer->cancel();
    m_transfer = nullptr;
    m_bar.value = 0.0;
    m_cancelStatus = brightwork::kCancelDownload;
    notifyChanged();
}

void BDObject::BDInstalling()
{
    // The bar needs both marks to move: the pane runs its animation timer only while a row is
    // indeterminate and animating.
    m_installStatus = brightwork::kInstalling;
    m_bar.indeterminate = true;
    m_bar.animating = true;
    notifyChanged();
}

void BDObject::BDInstalled()
{
    m_installStatus = brightwork::kInstalled;
    m_bar.indeterminate = false;
    m_bar.animating = false;
    notifyChanged();
}

void BDObject::BDFailed()
{
    m_installStatus = brightwork::kInstallFailed;
    m_bar.indeterminate = false;
    m_bar.animating = false;
    notifyChanged();
}

void BDObject::notifyChanged()
{
    // The callback may be empty: the pane clears it before it cancels the downloads in its
    // destructor.
    if (changed) changed(this);
}
