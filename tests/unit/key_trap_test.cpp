#include "platform/system/key_trap.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <functional>

namespace mirudan::platform {
namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Which boundaries end the run after each kind of mark: F10 is honoured at
// a step boundary only, a stop at the wait for a record as well.
TEST(KeyTrap, BoundariesHonourTheMarks) {
  struct Case {
    const char* name;
    std::function<void(KeyTrap&)> mark;
    bool stepEnds, waitEnds;
  } cases[] = {
      {"nothing", [](KeyTrap&) {}, false, false},
      {"F10", [](KeyTrap& t) { t.markEndKey(); }, true, false},
      {"F10 twice", [](KeyTrap& t) { t.markEndKey(); t.markEndKey(); }, true, false},
      {"stop", [](KeyTrap& t) { t.markStop(SIGTERM); }, true, true},
      {"closed window", [](KeyTrap& t) { t.markStop(0); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyTrap trap;
    c.mark(trap);
    if (c.stepEnds) {
      EXPECT_THROW(trap.boundary(), EndRequested);
    } else {
      EXPECT_NO_THROW(trap.boundary());
    }
    if (c.waitEnds) {
      EXPECT_THROW(trap.waitBoundary(), EndRequested);
    } else {
      EXPECT_NO_THROW(trap.waitBoundary());
    }
  }
}

// Two traps share nothing: a test's marks never reach another test's run.
TEST(KeyTrap, MarksStayInTheirTrap) {
  KeyTrap first;
  KeyTrap second;
  first.markEndKey();
  first.markStop(SIGINT);
  EXPECT_FALSE(second.endKeyMarked());
  EXPECT_FALSE(second.stopMarked());
  EXPECT_NO_THROW(second.boundary());
  EXPECT_FALSE(readable(second.wakeFd()));
}

// The first stop gives the run's exit status; a later one changes nothing.
// Each stop wakes a wait until the wake-up is drained.
TEST(KeyTrap, FirstStopIsKeptAndWakesTheWait) {
  KeyTrap trap;
  EXPECT_FALSE(readable(trap.wakeFd()));
  trap.markStop(0);
  trap.markStop(SIGTERM);
  EXPECT_TRUE(trap.stopMarked());
  EXPECT_EQ(trap.stopSignal(), 0);
  EXPECT_FALSE(trap.endKeyMarked());
  EXPECT_TRUE(readable(trap.wakeFd()));
  trap.drainWake();
  EXPECT_FALSE(readable(trap.wakeFd()));
  EXPECT_TRUE(trap.stopMarked()) << "draining the wake-up keeps the mark";
}

// The one trap that receives signals: the handler's mark reaches it and
// wakes its wait, a second stop is told to the handler (which then ends the
// program at once), and a trap made afterwards is not touched. The handler's
// mark outlives every trap, so this is the one test in the process that
// signals.
TEST(KeyTrap, SignalsMarkTheTrapThatReceivesThem) {
  KeyTrap program;
  program.receiveSignals();
  EXPECT_FALSE(program.stopMarked());
  EXPECT_TRUE(KeyTrap::markSignal(SIGINT));
  EXPECT_TRUE(program.stopMarked());
  EXPECT_EQ(program.stopSignal(), SIGINT);
  EXPECT_TRUE(readable(program.wakeFd()));
  EXPECT_THROW(program.waitBoundary(), EndRequested);

  EXPECT_FALSE(KeyTrap::markSignal(SIGTERM));
  program.markStop(0);  // the window closed as well
  EXPECT_EQ(program.stopSignal(), SIGINT);

  KeyTrap other;
  EXPECT_FALSE(other.stopMarked());
  other.markStop(SIGHUP);
  EXPECT_EQ(other.stopSignal(), SIGHUP);
  EXPECT_EQ(program.stopSignal(), SIGINT);
}

}  // namespace
}  // namespace mirudan::platform
