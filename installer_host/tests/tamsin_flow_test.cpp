// The step list without Qt: reading the flow file and navigating it, with a
// small stand-in for the controller that runs a step with sub-steps without a
// pane (its plug-in at once, then on to the first sub-step).
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <sstream>

#include "installer_host/ZEAInstallerListViewHandler.h"
#include "installer_host/tests/TamsinTestSupport.h"

using tamsin::ZEAInstallerList;
using tamsin::ZEAInstallerListViewHandler;
using TamsinTest::Flow;
using TamsinTest::Step;

namespace {

// Drives the real handler the way the host would and writes down what it asks for. The handler
// calls the delegate, load() puts the name in a queue, and run() works through the queue after
// each move. A test then compares `loads` and statuses(). The delegate holds `this`, so a
// Navigator must not be copied or moved.
class Navigator {
public:
    explicit Navigator(const vf::plist::Value& flow)
        : m_handler([this] {
              ZEAInstallerListViewHandler::Delegate delegate;
              delegate.loadPlugin = [this](const std::optional<std::string>& name) { load(name); };
              delegate.closeApplication = [this] { ++closes; };
              delegate.resolvePlaceholder = [this] { return placeholder; };
              return delegate;
          }())
    {
        // Called here and not in the initialiser, because the queue is declared after the handler
        // and exists only by now.
        m_handler.createInstallerList(flow);
    }

    // Each move goes through run(), so when it returns the loads it caused have been worked
    // through too.
    void start()
    {
        run([this] { m_handler.start(); });
    }
    void next()
    {
        run([this] { m_handler.loadNextPlugin(); });
    }
    void back()
    {
        run([this] { m_handler.loadPreviousPlugin(); });
    }
    void jump(const std::string& name)
    {
        run([this, name] { m_handler.loadPluginNamed(name); });
    }

    // "A:1 P:1[s1:1 s2:2] Q:2"
    std::string statuses() const
    {
        std::ostringstream out;
        bool first = true;
        for (const tamsin::StepPtr& step : m_handler.installerList()) {
            // Status 0 is a step already passed, 1 the current one and 2 one still to come. A step
            // without a plug-in prints nothing before the colon, as in ":1".
            out << (first ? "" : " ") << step->pluginName() << ":" << step->itemStatus();
            first = false;
            // No brackets appear when the sub-steps were dropped, so "P:1" and "P:1[s1:2 s2:2]"
            // are different states.
            if (step->numberOfItemsInSublist() > 0) {
                out << "[";
                for (size_t i = 0; i < step->numberOfItemsInSublist(); ++i) {
                    const tamsin::StepPtr sub = step->substepAtIndex(i);
                    out << (i ? " " : "") << sub->pluginName() << ":" << sub->itemStatus();
                }
                out << "]";
            }
        }
        return out.str();
    }

    ZEAInstallerListViewHandler& handler() { return m_handler; }

    // Names that are refused are in here as well, since they are recorded before the refusal.
    std::vector<std::string> loads; // names handed to the loader
    int closes = 0;
    std::string placeholder = "OLV_10_7.plugin";
    // Plug-ins that refuse their step: the loader then goes one step back,
    // and with no step before it records the name in `missing` (the host
    // asks the user what to do).
    std::set<std::string> refusing;
    std::vector<std::string> missing;

private:
    // Loads run one after the other, never inside the navigation that chose
    // them (as the host's controller does).
    void load(const std::optional<std::string>& name) { m_pending.push_back(name); }

    // Example: next() from A to a step P with sub-steps queues "P". P is loaded and has no pane,
    // so the handler is asked for the next one and queues "s1". That has a pane, the queue is
    // empty and the move is over.
    void run(const std::function<void()>& action)
    {
        action();
        int guard = 0;
        // The guard ends the loop after 99 rounds, so that a flow which keeps choosing steps makes
        // a test fail and not hang.
        while (!m_pending.empty() && ++guard < 100) {
            // A copy, because the next line destroys the queue's own entry.
            const std::optional<std::string> name = m_pending.front();
            m_pending.pop_front();
            if (!name) {
                continue; // nothing chosen: the loader does nothing
            }
            loads.push_back(*name);
            if (refusing.count(*name) != 0) {
                // When there is a step before, the handler queues its name and the loop loads it
                // in a later round. False means that there is none, and the refused step stays the
                // current one.
                if (!m_handler.loadPreviousPlugin()) {
                    missing.push_back(*name);
                }
                // A refused step was not shown, so whether it has a pane must not move the flow
                // on.
                continue;
            }
            if (!m_handler.pluginHasUI()) {
                m_handler.loadNextPlugin(); // the step runs without a pane
            }
        }
    }

    ZEAInstallerListViewHandler m_handler;
    std::deque<std::optional<std::string>> m_pending;
};

using Strings = std::vector<std::string>;

// "Installation" with the sub-steps s1 and s2; `plugin` "" for a step without
// a plug-in of its own.
vf::plist::Value WithSubSteps(const std::string& plugin)
{
    return Step("Installation", plugin, {Step("x", "s1"), Step("y", "s2")});
}

TEST(TamsinFlow, FlatStepsMoveForwardAndBack)
{
    Navigator nav(Flow({Step("Welcome", "A"), Step("Finish", "B"), Step("Installation", "C")}));
    nav.start();
    nav.next();
    nav.next();
    // The start loads A, and the two moves lead through B to C.
    EXPECT_EQ(nav.statuses(), "A:0 B:0 C:1");
    nav.back();
    // The step that was left becomes pending again, and the one before it is current.
    EXPECT_EQ(nav.statuses(), "A:0 B:1 C:2");
    // B is there twice: going back loads a plug-in again.
    EXPECT_EQ(nav.loads, (Strings{"A", "B", "C", "B"}));
}

TEST(TamsinFlow, StepWithSubStepsRunsItsPluginThenItsFirstSubStep)
{
    Navigator nav(Flow({Step("Welcome", "A"), WithSubSteps("P"), Step("Finish", "Q")}));
    nav.start();
    nav.next();
    // A single next() loads both P and s1, because P runs without a pane on the way forward.
    EXPECT_EQ(nav.loads, (Strings{"A", "P", "s1"}));
    EXPECT_EQ(nav.statuses(), "A:0 P:1[s1:1 s2:2] Q:2");
    EXPECT_TRUE(nav.handler().pluginHasUI());
    EXPECT_TRUE(nav.handler().installerList()[1]->isExpanded());
    nav.next();
    nav.next();
    // After the last sub-step the parent counts as passed too, and its list is folded up again.
    EXPECT_EQ(nav.statuses(), "A:0 P:0[s1:0 s2:0] Q:1");
    EXPECT_FALSE(nav.handler().installerList()[1]->isExpanded());
    EXPECT_EQ(nav.loads, (Strings{"A", "P", "s1", "s2", "Q"}));
}

TEST(TamsinFlow, BackFromTheFirstSubStepShowsTheParentAndDropsItsSubSteps)
{
    Navigator nav(Flow({Step("Welcome", "A"), WithSubSteps("P"), Step("Finish", "Q")}));
    nav.start();
    nav.next();
    nav.back();
    // The brackets are gone: the parent has lost its sub-steps and now stands as a plain step.
    EXPECT_EQ(nav.statuses(), "A:0 P:1 Q:2");
    EXPECT_EQ(nav.loads.back(), "P");
    EXPECT_TRUE(nav.handler().pluginHasUI()); // shown with its pane this time
    // With no sub-steps left the next step is Q, so s1 does not run a second time.
    nav.next();
    EXPECT_EQ(nav.statuses(), "A:0 P:0 Q:1");
    EXPECT_EQ(nav.loads, (Strings{"A", "P", "s1", "P", "Q"}));
}

TEST(TamsinFlow, BackFromALaterSubStepGoesToTheOneBefore)
{
    Navigator nav(Flow({Step("Welcome", "A"), WithSubSteps("P")}));
    nav.start();
    nav.next();
    nav.next();
    nav.back();
    // Going from s2 to s1 stays inside the parent, so the sub-steps are kept and P is not loaded
    // again.
    EXPECT_EQ(nav.statuses(), "A:0 P:1[s1:1 s2:2]");
    EXPECT_EQ(nav.loads.back(), "s1");
}

TEST(TamsinFlow, BackIntoAStepWithSubStepsActivatesItsLastSubStep)
{
    Navigator nav(Flow({Step("Welcome", "A"), WithSubSteps("P"), Step("Finish", "Q")}));
    nav.start();
    nav.next();
    nav.next();
    nav.next();
    nav.back();
    // Coming from behind, the flow enters at s2 and leaves s1 as passed, so a further step back
    // would reach s1.
    EXPECT_EQ(nav.statuses(), "A:0 P:1[s1:0 s2:1] Q:2");
    EXPECT_EQ(nav.loads.back(), "s2");
}

TEST(TamsinFlow, BackOnTheFirstStepChangesNothing)
{
    Navigator nav(Flow({Step("Welcome", "A"), Step("Finish", "B")}));
    nav.start();
    nav.back();
    // A stays current and is not loaded again.
    EXPECT_EQ(nav.statuses(), "A:1 B:2");
    EXPECT_EQ(nav.loads, (Strings{"A"}));
}

TEST(TamsinFlow, BackOntoThePlaceholderLoadsWhatTheHostResolves)
{
    Navigator nav(Flow({Step("Welcome", "A"), Step("Connecting Printers", "#Placeholder_KEY"), Step("Finish", "B")}));
    nav.placeholder = "ZEAPrinterPicker.plugin";
    nav.start();
    nav.next();
    nav.next();
    nav.back();
    // On the way forward the loader gets the placeholder's key as it is. On the way back the
    // handler asks the host first and hands over the real name.
    EXPECT_EQ(nav.loads, (Strings{"A", "#Placeholder_KEY", "B", "ZEAPrinterPicker.plugin"}));
}

TEST(TamsinFlow, AStepWithoutAPluginNameLoadsItsFirstSubStep)
{
    Navigator nav(Flow({Step("Welcome", "A"), WithSubSteps("")}));
    nav.start();
    nav.next();
    // The step itself becomes current together with its first sub-step, although it has nothing to
    // load.
    EXPECT_EQ(nav.statuses(), "A:0 :1[s1:1 s2:2]");
    // The empty name never reaches the loader.
    EXPECT_EQ(nav.loads, (Strings{"A", "s1"}));
    EXPECT_TRUE(nav.handler().pluginHasUI());
}

// Runs "next", "back" and "jump:<name>" in order.
void Drive(Navigator& nav, const Strings& ops)
{
    for (const std::string& op : ops) {
        if (op == "next") {
            nav.next();
        } else if (op == "back") {
            nav.back();
        } else {
            // What is neither "next" nor "back" is taken as a jump, and the five characters of
            // "jump:" are cut off. "jump:" alone therefore asks for an empty name.
            nav.jump(op.substr(5));
        }
    }
}

TEST(TamsinFlow, BackFromTheFirstSubStepOfAStepWithoutAPluginGoesToTheStepBefore)
{
    // Such a step has no page of its own to return to, so going back from s1 must pass over it.
    // Unlike a parent with a plug-in it keeps its sub-steps, all pending, so that going forward
    // runs s1 again.
    struct Case {
        const char* name;
        vf::plist::Value flow;
        Strings ops;
        std::string statuses;
        Strings loads;
    };
    // In the longest case three moves forward lead through s1 and s2 to Q, and three back through
    // s2 and s1 to A, which leaves the middle step pending as a whole.
    const vf::plist::Value middle = Flow({Step("Welcome", "A"), WithSubSteps(""), Step("Finish", "Q")});
    const std::vector<Case> cases = {
        {"once", middle, {"next", "back"}, "A:1 :2[s1:2 s2:2] Q:2", {"A", "s1", "A"}},
        {"and forward again", middle, {"next", "back", "next"}, "A:0 :1[s1:1 s2:2] Q:2", {"A", "s1", "A", "s1"}},
        {"after coming back from the step after",
         middle,
         {"next", "next", "next", "back", "back", "back"},
         "A:1 :2[s1:2 s2:2] Q:2",
         {"A", "s1", "s2", "Q", "s2", "s1", "A"}},
        {"with no step before it",
         Flow({WithSubSteps(""), Step("Finish", "Q")}),
         {"back"},
         ":1[s1:1 s2:2] Q:2",
         {"s1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Navigator nav(c.flow);
        nav.start();
        Drive(nav, c.ops);
        EXPECT_EQ(nav.statuses(), c.statuses);
        EXPECT_EQ(nav.loads, c.loads);
        // Having nowhere to go back to must not be taken for the end of the flow.
        EXPECT_EQ(nav.closes, 0);
    }
}

TEST(TamsinFlow, ARefusedStepGoesBackToTheStepBefore)
{
    // With P refused, next() from A loads "P" and then "A" again. The result is as if the move had
    // not been made: A is current, and P and its sub-steps are pending. Trying again gives the
    // same, so a refusal leaves nothing behind. A first step has nothing before it, so it stays
    // current, its name goes into `missing`, and Next still leads on from it.
    struct Case {
        const char* name;
        vf::plist::Value flow;
        std::set<std::string> refusing;
        Strings ops;
        std::string statuses;
        Strings loads;
        Strings missing; // refused with no step before: the user is asked
    };
    const vf::plist::Value subSteps = WithSubSteps("P");
    const std::vector<Case> cases = {
        {"a step with sub-steps",
         Flow({Step("Welcome", "A"), subSteps, Step("Finish", "Q")}),
         {"P"},
         {"next"},
         "A:1 P:2[s1:2 s2:2] Q:2",
         {"A", "P", "A"},
         {}},
        {"a step with sub-steps, twice",
         Flow({Step("Welcome", "A"), subSteps, Step("Finish", "Q")}),
         {"P"},
         {"next", "next"},
         "A:1 P:2[s1:2 s2:2] Q:2",
         {"A", "P", "A", "P", "A"},
         {}},
        {"a step without sub-steps",
         Flow({Step("Welcome", "A"), Step("x", "B"), Step("Finish", "Q")}),
         {"B"},
         {"next"},
         "A:1 B:2 Q:2",
         {"A", "B", "A"},
         {}},
        {"the first step", Flow({Step("Welcome", "A"), Step("x", "B")}), {"A"}, {}, "A:1 B:2", {"A"}, {"A"}},
        {"the first step, then Next",
         Flow({Step("Welcome", "A"), Step("x", "B")}),
         {"A"},
         {"next"},
         "A:0 B:1",
         {"A", "B"},
         {"A"}},
        {"the first step, with sub-steps",
         Flow({subSteps, Step("Finish", "Q")}),
         {"P"},
         {},
         "P:1[s1:2 s2:2] Q:2",
         {"P"},
         {"P"}},
        {"the first sub-step of a first step without a plug-in",
         Flow({WithSubSteps(""), Step("Finish", "Q")}),
         {"s1"},
         {},
         ":1[s1:1 s2:2] Q:2",
         {"s1"},
         {"s1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Navigator nav(c.flow);
        // Has to be set before the start, since the first step may be the one that refuses.
        nav.refusing = c.refusing;
        nav.start();
        Drive(nav, c.ops);
        EXPECT_EQ(nav.statuses(), c.statuses);
        EXPECT_EQ(nav.loads, c.loads);
        EXPECT_EQ(nav.missing, c.missing);
    }
}

TEST(TamsinFlow, AJumpLeavesEveryStepAfterItsTargetPending)
{
    struct Case {
        const char* name;
        vf::plist::Value flow;
        Strings ops;
        std::string statuses;
        // Just the last names, as the loads on the way to the jump are covered by other tests.
        Strings lastLoads;
    };
    // Two steps with sub-steps, one after the other. Four moves lead from A through s1, s2 and r1
    // to r2. The jump to s1 must set R, r1 and r2 back to pending, or R would not run again from
    // its start when the flow comes to it.
    const vf::plist::Value two =
        Flow({Step("Welcome", "A"), WithSubSteps("P"), Step("Installation", "R", {Step("x", "r1"), Step("y", "r2")}),
              Step("Finish", "Q")});
    // The middle step has an empty name, so a jump to "" could be mistaken for a jump to it. The
    // last case shows that such a jump changes nothing.
    const vf::plist::Value unnamed = Flow({Step("Welcome", "A"), WithSubSteps(""), Step("Finish", "Q")});
    const std::vector<Case> cases = {
        {"from a later step's sub-step into an earlier one's",
         two,
         {"next", "next", "next", "next", "jump:s1"},
         "A:0 P:1[s1:1 s2:2] R:2[r1:2 r2:2] Q:2",
         {"r2", "s1"}},
        {"and on until the later step runs again",
         two,
         {"next", "next", "next", "next", "jump:s1", "next", "next"},
         "A:0 P:0[s1:0 s2:0] R:1[r1:1 r2:2] Q:2",
         {"R", "r1"}},
        {"from the last step into an earlier sub-step",
         two,
         {"next", "next", "next", "next", "next", "jump:s2"},
         "A:0 P:1[s1:0 s2:1] R:2[r1:2 r2:2] Q:2",
         {"Q", "s2"}},
        {"to the first step, before a step without a plug-in",
         unnamed,
         {"next", "next", "next", "jump:A", "next"},
         "A:0 :1[s1:1 s2:2] Q:2",
         {"A", "s1"}},
        {"to an empty name", unnamed, {"next", "jump:"}, "A:0 :1[s1:1 s2:2] Q:2", {"A", "s1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Navigator nav(c.flow);
        nav.start();
        Drive(nav, c.ops);
        EXPECT_EQ(nav.statuses(), c.statuses);
        // Stops the test before the iterator below would reach in front of the list.
        ASSERT_GE(nav.loads.size(), c.lastLoads.size());
        EXPECT_EQ(Strings(nav.loads.end() - static_cast<std::ptrdiff_t>(c.lastLoads.size()), nav.loads.end()),
                  c.lastLoads);
    }
}

TEST(TamsinFlow, NextOnTheLastStepClosesTheApplicationOnce)
{
    Navigator nav(Flow({Step("Welcome", "A")}));
    nav.start();
    nav.next();
    // One request to close, and no load together with it.
    EXPECT_EQ(nav.closes, 1);
    EXPECT_EQ(nav.loads, (Strings{"A"}));
}

TEST(TamsinFlow, Jumps)
{
    // A jump forward marks the steps it passes as done but keeps the sub-steps of P, pending. A
    // jump from inside P back to A drops them, so P prints without brackets. A jump to s2 loads s2
    // alone and counts s1 as passed. An unknown name leaves both the states and the last load as
    // they were.
    struct Case {
        const char* name;
        std::vector<std::string> steps; // "next", "back", "jump:<name>"
        std::string statuses;
        std::string loaded;
    };
    const std::vector<Case> cases = {
        {"to a later top-level step", {"jump:Q"}, "A:0 P:2[s1:2 s2:2] Q:1", "Q"},
        {"back to the first step", {"next", "next", "jump:A"}, "A:1 P:2 Q:2", "A"},
        {"into a sub-step of an inactive step", {"jump:s2"}, "A:0 P:1[s1:0 s2:1] Q:2", "s2"},
        {"within the active step", {"next", "jump:s2"}, "A:0 P:1[s1:0 s2:1] Q:2", "s2"},
        {"to a name no step has", {"jump:nowhere"}, "A:1 P:2[s1:2 s2:2] Q:2", "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new flow for each case, because the moves change the list itself.
        Navigator nav(Flow({Step("Welcome", "A"), WithSubSteps("P"), Step("Finish", "Q")}));
        nav.start();
        Drive(nav, c.steps);
        EXPECT_EQ(nav.statuses(), c.statuses);
        EXPECT_EQ(nav.loads.back(), c.loaded);
    }
}

TEST(TamsinFlowFile, ReadsStepsAsWrittenAndSkipsWhatIsNotAStep)
{
    // A step with entries of the wrong type is still a step: each bad entry counts as not given,
    // and the rest is used.
    vf::plist::Value odd = vf::plist::Value::Dictionary();
    odd.set("Title", vf::plist::Value::Integer(7)); // wrong type: no title
    odd.set("PluginName", vf::plist::Value::String("Odd.plugin"));
    odd.set("hasUI", vf::plist::Value::String("YES")); // wrong type: false
    // Here a number is taken as a truth value, while the string "YES" above is not.
    odd.set("isPluginHasFRE", vf::plist::Value::Integer(1));
    vf::plist::Value flow = Flow({Step("Welcome", "A"), odd, Step("Finish", "B")});
    // A copy, so it does not depend on the entry in `flow`, which is replaced below.
    vf::plist::Value steps = *flow.find("InstallerSteps");
    vf::plist::Value withJunk = vf::plist::Value::Array();
    // Junk is put both before and after the steps, to show that it is skipped and does not end the
    // reading.
    withJunk.append(vf::plist::Value::String("not a step"));
    for (const vf::plist::Value& step : steps.items()) {
        withJunk.append(step);
    }
    withJunk.append(vf::plist::Value::Integer(3));
    flow.set("InstallerSteps", withJunk);

    Navigator nav(flow);
    const auto& list = nav.handler().installerList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]->title(), "");
    EXPECT_EQ(list[1]->pluginName(), "Odd.plugin");
    // The value read from the file and the one used for navigation are kept apart: the first is
    // false here, the second true.
    EXPECT_FALSE(list[1]->storedHasUI());
    EXPECT_TRUE(list[1]->hasUI()); // every step has a pane
    EXPECT_EQ(list[1]->pluginHasFRE(), std::optional<bool>(true));
    EXPECT_TRUE(list[0]->isMainItem());
    EXPECT_EQ(nav.handler().displayList().size(), 3u);
}

TEST(TamsinFlowFile, NestingPastEightLevelsIsIgnored)
{
    // Built from the inside out: level10 is the innermost, and each round wraps what there is so
    // far, until level1 is at the top.
    vf::plist::Value deepest = Step("x", "level10");
    for (int level = 9; level >= 1; --level) {
        deepest = Step("x", std::string("level").append(std::to_string(level)), {deepest});
    }
    Navigator nav(Flow({deepest}));
    const ZEAInstallerList* step = nav.handler().installerList()[0].get();
    int depth = 0;
    // Follows the first sub-step down from level1 and counts how often there is one.
    while (step->numberOfItemsInSublist() > 0) {
        step = step->substepAtIndex(0).get();
        ++depth;
    }
    // Eight levels below level1 end at level9. Its own sub-step, level10, was left out, but the
    // steps above it are all kept.
    EXPECT_EQ(depth, 8);
    EXPECT_EQ(step->pluginName(), "level9");
}

TEST(TamsinFlowFile, DuplicateSubStepNamesAreSkipped)
{
    Navigator nav(Flow({Step("Installation", "P", {Step("x", "s1"), Step("y", "s1"), Step("z", "s2")})}));
    // The second s1 is dropped, though its title differs, and s2 after it is still read. Nothing
    // was started, so all are pending.
    EXPECT_EQ(nav.statuses(), "P:2[s1:2 s2:2]");
}

TEST(TamsinFlowFile, MissingOrEmptyStepsGiveAnEmptyList)
{
    // A dictionary without steps, an empty list of steps, and a root that is not a dictionary at
    // all.
    for (const vf::plist::Value& root :
         {vf::plist::Value::Dictionary(), Flow({}), vf::plist::Value::Array({vf::plist::Value::Integer(1)})}) {
        Navigator nav(root);
        // Moving through an empty list must be harmless, as the host may do it before it knows
        // that there is no flow.
        nav.start();
        nav.next();
        EXPECT_TRUE(nav.handler().installerList().empty());
        EXPECT_TRUE(nav.loads.empty());
        EXPECT_EQ(nav.handler().expandedItem(), nullptr);
    }
}

TEST(TamsinFlowFile, TheFirstItemstepsFileByNameIsTheFlow)
{
    VFTest::TempDir dir("tamsin-flow");
    // b is written before a, so the answer cannot come from the order in which the files were
    // made.
    VFTest::WriteFile(dir.file("b.itemsteps"), std::string("b"));
    VFTest::WriteFile(dir.file("a.itemsteps"), std::string("a"));
    VFTest::WriteFile(dir.file("0.txt"), std::string("x"));
    ::mkdir(dir.file("0.itemsteps").c_str(), 0700); // a folder is no flow
    // "0.itemsteps" would come first by name but is a folder, and "0.txt" has the wrong ending,
    // which leaves "a.itemsteps".
    EXPECT_EQ(ZEAInstallerListViewHandler::findFlowFile(dir.path()), dir.file("a.itemsteps"));
    // A folder that does not exist gives an empty path, not an error.
    EXPECT_EQ(ZEAInstallerListViewHandler::findFlowFile(dir.file("none")), "");
}

TEST(TamsinFlowFile, OnlyTheSixKnownTitlesHaveText)
{
    EXPECT_STREQ(ZEAInstallerListViewHandler::titleKey("Connecting Printers")->key, "HISTORY_PANEL_FIND_PRINTER");
    EXPECT_STREQ(ZEAInstallerListViewHandler::titleKey("Finish")->key, "COMMON.BUTTON.FINISH");
    EXPECT_FALSE(ZEAInstallerListViewHandler::titleKey("Options"));
    // The titles are compared exactly: "Welcome" with a small letter is not known.
    EXPECT_FALSE(ZEAInstallerListViewHandler::titleKey("welcome"));
}

} // namespace
