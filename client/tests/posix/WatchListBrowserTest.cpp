// The watch list's messages reach a page in the real browser (the program's
// one shared browser) through the UI bridge, and the page shows them: a
// unit built, gone idle, damaged, sighted and dead, its combat, the built
// specs and the counts, each as the page writes it into its own list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cmake/TestPaths.h"
#include "UIBrowserFixture.h"
#include "client/ui/UIBridge.h"
#include "client/ui/WatchList.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace {

using client::UIBridge;
using client::UnitCounts;
using client::WatchList;
using client::WatchUnit;
using client::test::UIBrowser;

// An alert page as the interface's would be: one line per alert, combat
// and count message, in the order they came.
const char kAlertsPage[] = R"(<!DOCTYPE html><html><body><ol id="shown"></ol><script>
function line(text) {
  var li = document.createElement('li');
  li.textContent = text;
  document.getElementById('shown').appendChild(li);
}
var kinds = {0: 'built', 1: 'damaged', 2: 'died', 4: 'sighted', 6: 'army', 9: 'idle'};
engine.on('process_message', function (text) {
  var m = JSON.parse(text);
  if (m.message_type === 'watch_list')
    m.list.forEach(function (a) {
      line((kinds[a.watch_type] || a.watch_type) + ' ' + a.id + ' ' + a.spec_id + ' ' + a.magnitude.toFixed(2) +
           ' @' + a.planet_id + ' [' + a.unit_types.join(',') + ']');
    });
  else if (m.message_type === 'combat_list')
    m.list.forEach(function (c) {
      line('combat ' + c.combat_id + ' lost ' + c.units_lost + ' metal ' + c.metal_lost.toFixed(1) + ' hits ' +
           c.damaged_entities.length);
    });
  else if (m.message_type === 'built_spec_list')
    line('built ' + m.list.join(' '));
  else if (m.message_type === 'selection_instance_counts')
    line('selected ' + JSON.stringify(m.counts.spec_counts) + ' focus ' + m.focus_planet_id);
  else if (m.message_type === 'idle_unit_counts')
    line('idle ' + Object.keys(m.fabber).join(',') + '/' + Object.keys(m.factory).join(','));
});
engine.call('panel.ready', gPanelPageId, []);
window.loaded = true;
</script></body></html>)";

class WatchListBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        browser = &UIBrowser::shared(qvtest::sourceDir());
        ASSERT_TRUE(browser->ready) << "the browser did not start";
        browser->files.write("alerts.html", kAlertsPage);
        UIBridge::Services s;
        s.host = browser->ui.get();
        s.uiQueue = &queue;
        s.clock = [] { return 1000.0; };
        s.fatalErrors = [](const vorl::FatalError&) {};
        bridge = std::make_unique<UIBridge>(s);
        bridge->resize(320, 240);
    }
    void TearDown() override
    {
        // The bridge holds a pointer to the queue, so it goes while the queue is still there, and
        // the browser's loop is entered once more after it.
        bridge.reset();
        browser->runUntil([] { return true; });
    }
    // The browser's own wait knows nothing of the queue or the bridge, so both are driven before
    // each check. Without that, work waiting in them would not move on and the condition might not
    // come true.
    bool runUntil(const std::function<bool()>& done)
    {
        return browser->runUntil([&] {
            queue.run();
            bridge->update();
            return done();
        });
    }
    // Gives the page's lines joined by line breaks. Without an answer it gives an empty string,
    // which matches no expected text here, so a waiting caller tries again.
    std::string shown(UIBridge::Panel& p)
    {
        bool answered = false;
        const ky::Json v = browser->evaluate(
            p.view, "Array.from(document.querySelectorAll('#shown li')).map(function (l) { return l.textContent; }).join('\\n')",
            answered);
        return answered ? v.toString() : "";
    }

    UIBrowser* browser = nullptr;
    ky::ThreadSafeTaskQueue queue;
    std::unique_ptr<UIBridge> bridge;
};

WatchUnit fabber(int32_t id)
{
    WatchUnit u;
    u.id = id;
    u.hasSpec = true;
    // The page prints the two types as [0,0,0,36]: two bits of a set, 36 = 32 + 4.
    u.types.insert(uint8_t(UnitType::Fabber));
    u.types.insert(uint8_t(UnitType::Bot));
    u.specId = "/qv/units/land/fabber/fabber.json";
    u.metalCost = 90;
    u.health = u.maxHealth = 200;
    u.builtFrac = 1;
    u.planetId = 1;
    u.armyId = 3;
    u.visionState = WatchUnit::kFullyVisible;
    return u;
}

TEST_F(WatchListBrowser, APageShowsEachAlertCombatAndCountAsItHappens)
{
    const int64_t id = bridge->createPanel(ky::Json::parse(R"({"name": "alerts", "src": "coui://ui/tmp/alerts.html"})"), 0);
    UIBridge::Panel* p = bridge->getPanel(uint64_t(id));
    ASSERT_TRUE(runUntil([&] {
        // The view is checked first because evaluate needs one. The page sets window.loaded in its
        // last statement, after its message handler is in place, so the messages sent once this
        // holds find a listener.
        bool answered = false;
        return p->view && p->bound &&
               browser->evaluate(p->view, "window.loaded === true", answered).toBool(false) && p->ready;
    }));

    WatchList w;
    // Each alert kind is set up for fabbers, and the two units below are both fabbers, so none of
    // their events is left out for its type.
    for (int k = 0; k < WatchList::kAlertKinds; ++k)
        ASSERT_TRUE(w.setAlertTypes(k, R"(["Fabber"])", "[]"));
    float t = 1;
    // The page appends lines and doesn't clear them, so expected holds the whole list since the
    // start and grows with +=. An extra, missing or misplaced line makes the comparison fail, and
    // the list as shown is printed.
    auto flush = [&](const std::string& expected) {
        t += 0.25f;
        w.update(bridge.get(), t, true, true, 1);
        EXPECT_TRUE(runUntil([&] { return shown(*p) == expected; })) << shown(*p);
    };
    w.update(bridge.get(), t, true, true, 1);

    WatchUnit u = fabber(42);
    w.onUnitBuilt(u);
    w.onUnitIdle(u);
    w.setSelectionCounts(UnitCounts({u}));
    // The "idle" counts line prints the keys of the fabber and factory objects, not their numbers:
    // 1 for the fabber's entry, and nothing after the slash.
    std::string expected =
        "built 42 /qv/units/land/fabber/fabber.json 0.00 @1 [0,0,0,36]\n"
        "idle 42 /qv/units/land/fabber/fabber.json 0.00 @1 [0,0,0,36]\n"
        "built /qv/units/land/fabber/fabber.json\n"
        "selected {\"/qv/units/land/fabber/fabber.json\":1} focus 1\n"
        "idle 1/";
    flush(expected);

    // Health falls from 200 to 100, which gives the magnitude 0.50 and, of a metal cost of 90, a
    // loss of 45.0.
    u.health = 100;
    w.onUnitHealthChanged(u);
    WatchUnit enemy = fabber(77);
    enemy.armyId = 9;
    enemy.hostile = true;
    enemy.position = {10, 0, 0};
    w.onUnitSighted(enemy);
    // One sighting gives two alerts for unit 77, sighted and army. The combat line comes from the
    // damage to unit 42.
    expected += "\ndamaged 42 /qv/units/land/fabber/fabber.json 0.50 @1 [0,0,0,36]"
                "\nsighted 77 /qv/units/land/fabber/fabber.json 0.00 @1 [0,0,0,36]"
                "\narmy 77 /qv/units/land/fabber/fabber.json 0.00 @1 [0,0,0,36]"
                "\ncombat 1 lost 0 metal 45.0 hits 1";
    flush(expected);

    u.health = 0;
    w.trackDamage(u);
    w.onUnitDied(u, WatchList::OwnUnitDied);
    // The last 100 health costs another 45, so the same combat now stands at 90.0 with one unit
    // lost; hits stays at 1, as it is the same unit. The selection keeps the spec with a count of
    // 0, and the idle line still shows its key.
    expected += "\ndied 42 /qv/units/land/fabber/fabber.json 0.00 @1 [0,0,0,36]"
                "\ncombat 1 lost 1 metal 90.0 hits 1"
                "\nselected {\"/qv/units/land/fabber/fabber.json\":0} focus 1"
                "\nidle 1/";
    flush(expected);
}

}  // namespace
