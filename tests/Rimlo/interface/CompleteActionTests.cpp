#include <gtest/gtest.h>

#include <QWidget>

#include "Rimlo/interface/CompleteAction.h"
#include "foundation/logging/LogRouter.h"

namespace rimlo {
namespace {

constexpr const char* kDefaultLine = "Default CompleteAction completed, nothing was set in environment";

// What a view does when its work is over.
void completeFrom(const QObject* view) {
  const CompleteAction action = completeAction(view);
  action();
}

TEST(CompleteAction, WithoutAHostTheDefaultOnlyWritesItsLine) {
  LogCapture capture;
  QWidget window;
  QWidget view(&window);
  completeFrom(&view);
  EXPECT_EQ(capture.count(kDefaultLine), 1u);
  EXPECT_TRUE(capture.contains(kDefaultLine, "Rimlo/CompleteAction"));
}

TEST(CompleteAction, AViewFindsTheNearestHostsActionThroughItsParents) {
  LogCapture capture;
  QWidget window;
  QWidget content(&window);
  QWidget row(&content);
  QWidget button(&row);
  int windowCompletions = 0, rowCompletions = 0;
  setCompleteAction(&window, [&] { ++windowCompletions; });
  completeFrom(&row);
  EXPECT_EQ(windowCompletions, 1) << "two levels up";

  // A nearer host wins for the views inside it only; setting again replaces.
  setCompleteAction(&row, [&] { ++rowCompletions; });
  setCompleteAction(&row, [&] { rowCompletions += 10; });
  completeFrom(&button);
  completeFrom(&content);
  EXPECT_EQ(rowCompletions, 10);
  EXPECT_EQ(windowCompletions, 2);
  EXPECT_EQ(capture.count(kDefaultLine), 0u);
}

}  // namespace
}  // namespace rimlo
