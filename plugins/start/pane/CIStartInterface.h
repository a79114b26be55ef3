// CIStartInterface: the welcome and agreement pane, the installer's first
// step. It shows the installer's version, offers the licence agreement and
// the Internet-connection agreement in modal dialogs, holds the box by which
// the user accepts both (stored as AgreementCheck "1" in the settings file on
// Next), and offers the Brisk Refresh option in a set-up options dialog
// (stored in the user-options file).
//
// Every widget named below carries its name as objectName, so scripted runs
// find it: main page welcomeScreenTitle, modelImage, modelTitleImage,
// cdVersionLabel, cdVersionValue, mainWelcomeDesc, webAgreeNote,
// mainWelcomeEulaAgree and the links mainWelcomeEula (tag 1), webAgreeTitle
// (2), privacyStatementLink (3), setupOptions (5); the dialogs
// licenseAgreement, internetConnection and setupOptionsWindow with
// licenseAgreementTitle, licenseAgreementDesc, licenseContent,
// webAgreeWindowTitle, webLicenseContent, the link internetConDetailInfo (4),
// internetUsageTitle, briskRefresh and the buttons OKbutton1 (close tag 1),
// OKbutton2 (2), OKbutton3 (3) and cancelButton (4).
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

#include "installer_host/kit/Plugin.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QTextEdit;
class QWidget;
class CIButton;

namespace tamsin {
class CILangParser;
class Observer;
} // namespace tamsin

class CIStartInterface final : public QObject, public tamsin::Plugin {
public:
    explicit CIStartInterface(const tamsin::Bundle& bundle);
    ~CIStartInterface() override;

    bool initWithModel(const std::shared_ptr<tamsin::Model>& model) noexcept override;
    bool isPluginValid() noexcept override { return true; }
    QWidget* contentView() noexcept override;
    void performButton1Action() noexcept override {}
    bool performButton2Action() noexcept override;
    std::optional<vf::plist::Value> model() noexcept override { return std::nullopt; }
    bool needToShowQuitSheet() noexcept override;

    tamsin::CILangParser& langParser() const;
    std::optional<vf::plist::Value> loadUserSettingsFile() const;

    // The actions of the pane's buttons (told apart by their "tag" property).
    void agreementClicked(bool ticked);
    void hyperLinkButtonClicked(QObject* sender);
    void closeWindow(QObject* sender);

    bool currBriskRefreshStatus() const { return m_currBriskRefreshStatus; }
    void setCurrBriskRefreshStatus(bool on);

    // The three dialogs (tests drive them).
    QDialog* licenseAgreement() const { return m_licenseAgreement; }
    QDialog* internetConnection() const { return m_internetConnection; }
    QDialog* setupOptionsWindow() const { return m_setupOptionsWindow; }

private:
    void buildView();
    void loadPluginInfo();
    QString text(const char* key, const char* defaultText) const;
    void setHyperlink(CIButton* button);
    void loadLicence(QTextEdit* view, const char* pattern);
    void trace(const std::string& message) const;

    std::shared_ptr<tamsin::Model> m_modelInfo;
    std::shared_ptr<tamsin::Observer> m_observer;
    bool m_debug = false;
    bool m_currBriskRefreshStatus = false;
    bool m_prevBriskRefreshStatus = false;

    QPointer<QWidget> m_view;
    QLabel* m_welcomeScreenTitle = nullptr;
    QLabel* m_modelImage = nullptr;
    QLabel* m_modelTitleImage = nullptr;
    QLabel* m_cdVersionLabel = nullptr;
    QLabel* m_cdVersionValue = nullptr;
    QLabel* m_mainWelcomeDesc = nullptr;
    QLabel* m_webAgreeNote = nullptr;
    QCheckBox* m_mainWelcomeEulaAgree = nullptr;
    CIButton* m_mainWelcomeEula = nullptr;
    CIButton* m_webAgreeTitle = nullptr;
    CIButton* m_setupOptions = nullptr;
    CIButton* m_privacyStatementLink = nullptr;

    QPointer<QDialog> m_licenseAgreement;
    QPointer<QDialog> m_internetConnection;
    QPointer<QDialog> m_setupOptionsWindow;
    QLabel* m_licenseAgreementTitle = nullptr;
    QLabel* m_licenseAgreementDesc = nullptr;
    QTextEdit* m_licenseContent = nullptr;
    QLabel* m_webAgreeWindowTitle = nullptr;
    QTextEdit* m_webLicenseContent = nullptr;
    CIButton* m_internetConDetailInfo = nullptr;
    QLabel* m_internetUsageTitle = nullptr;
    QCheckBox* m_briskRefresh = nullptr;
    QAbstractButton* m_okButton1 = nullptr;
    QAbstractButton* m_okButton2 = nullptr;
    QAbstractButton* m_okButton3 = nullptr;
    QAbstractButton* m_cancelButton = nullptr;
};
