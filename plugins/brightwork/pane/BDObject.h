// BDObject: the row object of the Brightwork pane, one per selected
// component. It downloads the component's archive into "/tmp/Download"
// through tamsinkit's Qt driver of the HTTP layer, retries after network
// errors, keeps the percentage and the progress bar's state for the table,
// and the install and cancel states that the status column shows.
//
// It announces each step on the default notification centre, with itself as
// the sender:
//   "TestTest"           when the download of an address begins (once, not
//                        for retries);
//   "downloadinfoo"      {"Path": destination} when the answer arrived and
//                        the destination is being written (again for a retry);
//   "downloadcompleted"  when the download finished (before the percentage
//                        becomes 100).
//
// Transfers: the designed User-Agent and Accept, an idle time-out (60 s by
// default, never a total one), the service's CA, http and https only (after
// redirects too). The packages are installed as root: a plain http address is
// downloaded only when the service's own address is plain http (otherwise the
// download fails with -1002 at once), and a download begun over https never
// follows a redirect to http. An answer of status 400 and above ends the
// download at once with -1011. The errors -1009, -1001, -1005 and -1003 are retried at most
// twice (same destination, no new "TestTest"); any other error ends it. The
// destination is written only when the download succeeds (the HTTP layer
// writes a temporary file beside it). Everything runs on the GUI thread; no
// callback runs inside webDriverDownloading() or CancelDownload().
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "installer_host/kit/QtHttp.h"
#include "plugins/brightwork/core/Rows.h"

class BDObject final : public QObject {
public:
    // The progress bar of the row: a value from 0 on a bar whose maximum is
    // 99 (a finished download, 100, is drawn full), indeterminate and
    // animating while the component installs.
    struct Bar {
        double value = 0.0;
        double minimum = 0.0;
        double maximum = 99.0;
        bool indeterminate = false;
        bool animating = true;
    };

    explicit BDObject(QObject* parent = nullptr);
    ~BDObject() override;

    // The idle time-out of this object's transfers (tests shorten it).
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeout = timeout; }
    // Called (on the GUI thread, from the event loop) when the download ended
    // with an error after its retries; not after a cancel.
    std::function<void(BDObject*)> failed;
    // Called whenever the state the table shows changed.
    std::function<void(BDObject*)> changed;

    // Starts downloading `address` into `destination` (a file in
    // "/tmp/Download", which is made when missing and must be ours).
    void webDriverDownloading(const std::string& address, const std::string& destination);
    // Stops the download (no failure is reported), the bar goes to 0 and the
    // cancel state to "CancelDownload".
    void CancelDownload();

    double double_percent() const { return m_percent; }
    int getErrcodeStr() const { return m_errorCode; }
    const std::string& getCancelstatus() const { return m_cancelStatus; }
    const std::string& getInstallstatus() const { return m_installStatus; }
    const Bar& discreteProgress() const { return m_bar; }
    brightwork::RowState state() const;
    bool downloading() const { return m_transfer != nullptr; }
    int retries() const { return m_retries; }
    const std::string& address() const { return m_address; }
    const std::string& destination() const { return m_destination; }
    int64_t expectedContentLength() const { return m_expected; }
    int64_t downloadedSoFar() const { return m_received; }

    // The install states: "Installing" makes the bar indeterminate and
    // animating; "Installed" and "Failed" stop and clear the animation.
    void BDInstalling();
    void BDInstalled();
    void BDFailed();

    int32_t currentStep() const { return m_currentStep; }
    void setNumber(int32_t number) { m_currentStep = number; }
    bool getCheckBTStatus() const { return m_checkBTStatus; }
    void setCheckBTStatus(bool ticked) { m_checkBTStatus = ticked; }
    void toggleCheckBTStatus() { m_checkBTStatus = !m_checkBTStatus; }

private:
    void startAttempt();
    void fail(int code);
    void notifyChanged();

    std::chrono::milliseconds m_idleTimeout{60000};
    std::string m_address;     // ulrList
    std::string m_destination; // sFilePath
    QPointer<tamsin::HttpTransfer> m_transfer;
    int m_retries = 0;       // nRetry
    int64_t m_expected = -1; // expectedContentLength
    int64_t m_received = 0;  // downloadedSoFar
    double m_percent = 0.0;  // double_percent
    Bar m_bar;
    std::string m_installStatus;
    std::string m_cancelStatus;
    int m_errorCode = 0; // errcodeStr
    int32_t m_currentStep = 0;
    bool m_checkBTStatus = true;
    bool m_cancelled = false;
};
