/*
 * Builds a plug-in's pane on the first contentView() call and reuses it afterwards, while the
 * refresh and the button set-up run on every call. Subclasses add their controls in fillView() and
 * update them in refreshView(). The model kept by initWithModel() leads to the observer whose
 * buttons are enabled; without a model that step is skipped.
 */
#include "testbed/plugins/common/StubPlugin.h"

#include <QLabel>
#include <QVBoxLayout>

#include "installer_host/kit/Observer.h"

namespace tamsin::stubs {

StubPlugin::StubPlugin(const Bundle& bundle) : Plugin(bundle) {}

StubPlugin::~StubPlugin()
{
    // The QPointer is null if a parent widget has already deleted the pane, so it is not deleted
    // twice.
    delete m_view.data();
}

bool StubPlugin::initWithModel(const std::shared_ptr<Model>& model) noexcept
{
    m_model = model;
    return true;
}

// For "/a/Page.plugin" the cut after the last slash leaves "Page.plugin", and the cut at ".plugin"
// leaves "Page".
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
        // Added after fillView() so that the spare height goes below the subclass's lines and not
        // between them and the title.
        layout->addStretch(1);
    }
    refreshView();
    enableButtons();
    return m_view;
}

QLabel* StubPlugin::AddLine(QWidget* view, const char* name)
{
    auto* line = new QLabel(view);
    line->setObjectName(name);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    view->layout()->addWidget(line);
    return line;
}

vf::plist::Value StubPlugin::printer() const
{
    vf::plist::Value identity;
    int error = 0;
    const std::optional<std::string> path = bundle().pathForResource("Printer", "plist");
    // The file is read anew on each call. A missing file, a failed read or a root that isn't a
    // dictionary all end in an empty one, for which Field() gives "unknown".
    if (!path || vf::plist::Read(*path, identity, error) != vf::plist::ReadStatus::Ok || !identity.isDictionary()) {
        identity = vf::plist::Value::Dictionary();
    }
    return identity;
}

std::string StubPlugin::Field(const vf::plist::Value& identity, const char* key)
{
    const std::string* text = identity.findString(key);
    return text != nullptr && !text->empty() ? *text : std::string("unknown");
}

std::string StubPlugin::ConnectionText(const std::string& type)
{
    if (type == "Net") return "Network";
    if (type == "USB") return "USB";
    if (type == "WithoutConnection") return "Without a connection";
    // An unlisted type is shown as it stands.
    return type.empty() ? "not chosen" : type;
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
