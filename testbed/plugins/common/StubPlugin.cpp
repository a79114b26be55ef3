#include "testbed/plugins/common/StubPlugin.h"

#include <QLabel>
#include <QVBoxLayout>

#include "installer_host/kit/Observer.h"

namespace tamsin::stubs {

StubPlugin::StubPlugin(const Bundle& bundle) : Plugin(bundle) {}

StubPlugin::~StubPlugin()
{
    delete m_view.data();
}

bool StubPlugin::initWithModel(const std::shared_ptr<Model>& model) noexcept
{
    m_model = model;
    return true;
}

std::string StubPlugin::bundleName() const
{
    std::string name = bundle().bundlePath();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    const size_t dot = name.rfind(".plugin");
    if (dot != std::string::npos) {
        name.erase(dot);
    }
    return name;
}

QWidget* StubPlugin::contentView() noexcept
{
    if (!m_view) {
        m_view = new QWidget();
        m_view->setObjectName(QString::fromStdString(bundleName() + "Pane"));
        auto* layout = new QVBoxLayout(m_view);
        auto* title = new QLabel(QString::fromStdString(bundleName()), m_view);
        title->setObjectName("stubTitle");
        QFont font = title->font();
        font.setPointSize(16);
        font.setBold(true);
        title->setFont(font);
        layout->addWidget(title);
        fillView(m_view);
        layout->addStretch(1);
    }
    enableButtons();
    return m_view;
}

void StubPlugin::enableButtons()
{
    if (!m_model) {
        return;
    }
    if (const std::shared_ptr<Observer> observer = m_model->observer()) {
        observer->setIsButton1Enabled(true);
        observer->setIsButton2Enabled(true);
        observer->setIsButton3Enabled(true);
        observer->setIsButton3Hidden(false);
    }
}

} // namespace tamsin::stubs
