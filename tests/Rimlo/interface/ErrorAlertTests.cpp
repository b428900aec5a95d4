#include <gtest/gtest.h>

#include <QWidget>
#include <stdexcept>

#include "Rimlo/interface/ErrorAlert.h"
#include "Rimlo/shell/ScriptedDesktopServices.h"
#include "foundation/errors/LocalizedError.h"
#include "foundation/threading/MainQueue.h"

namespace rimlo {
namespace {

// An error with a text of its own for the user.
class UnreadableMovieError final : public std::exception, public LocalizedError {
 public:
  const char* what() const noexcept override { return "UnreadableMovieError"; }
  std::optional<std::string> errorDescription() const override { return "The movie could not be read."; }
  std::optional<std::string> failureReason() const override { return std::nullopt; }
  std::string debugDescription() const override { return "UnreadableMovieError.damaged"; }
};

enum class Step { setA, setB, clear, settle };

TEST(ErrorAlert, OnlyAChangeFromNoErrorToAnErrorOpensOneAlertAndOKClearsIt) {
  const std::exception_ptr diskFull = std::make_exception_ptr(std::runtime_error("The disk is full."));
  const std::exception_ptr unreadable = std::make_exception_ptr(UnreadableMovieError());
  struct Case {
    const char* what;
    bool setAtCreation;
    std::vector<Step> steps;
    std::vector<Step> whileShown;         // inside the first alert, which runs the main loop as a modal one does
    std::vector<std::string> shownTexts;  // the alerts, in order, by their error's description
    bool errorAfter;
  };
  const std::vector<Case> cases = {
      {"set at creation opens nothing", true, {Step::settle}, {}, {}, true},
      {"none to an error opens once", false, {Step::setA, Step::settle}, {}, {"The disk is full."}, false},
      {"the same error set again after OK reopens",
       false,
       {Step::setA, Step::settle, Step::setA, Step::settle},
       {},
       {"The disk is full.", "The disk is full."},
       false},
      {"replacing the error while shown keeps one alert",
       false,
       {Step::setA, Step::settle},
       {Step::setB, Step::settle},
       {"The disk is full."},
       false},
      {"cleared and set again while shown, the alert that stands stays the only one",
       false,
       {Step::setA, Step::settle},
       {Step::clear, Step::setB, Step::settle},
       {"The disk is full."},
       false},
      {"replaced before it opens, it shows the current error",
       false,
       {Step::setA, Step::setB, Step::settle},
       {},
       {"The movie could not be read."},
       false},
      {"set and cleared before it opens, nothing shows", false, {Step::setA, Step::clear, Step::settle}, {}, {}, false},
      {"an error set at creation, replaced, opens nothing", true, {Step::setB, Step::settle}, {}, {}, true},
  };
  for (const Case& c : cases) {
    QWidget view;
    ObservableError error;
    if (c.setAtCreation) error.setError(diskFull);
    const auto run = [&](Step step) {
      switch (step) {
        case Step::setA:
          error.setError(diskFull);
          break;
        case Step::setB:
          error.setError(unreadable);
          break;
        case Step::clear:
          error.clear();
          break;
        case Step::settle:
          drainMainQueue();
          break;
      }
    };
    ScriptedDesktopServices desktop;
    desktop.onAlert = [&](const Alert&) {
      if (desktop.alerts().size() != 1) return;
      for (const Step step : c.whileShown) run(step);
    };
    ErrorAlert alert("Unexpected Error", error, desktop, &view);
    for (const Step step : c.steps) {
      const std::size_t before = desktop.alerts().size();
      run(step);
      if (step != Step::settle) {
        EXPECT_EQ(desktop.alerts().size(), before) << c.what << ": opened inside the change";
      }
    }
    std::vector<std::string> shown;
    for (const Alert& a : desktop.alerts()) {
      shown.push_back(a.informativeText);
      EXPECT_EQ(a.message, "Unexpected Error") << c.what;
      EXPECT_EQ(a.buttons, std::vector<std::string>{"OK"}) << c.what;
    }
    EXPECT_EQ(shown, c.shownTexts) << c.what;
    EXPECT_EQ(error.hasError(), c.errorAfter) << c.what;
  }
}

TEST(ErrorAlert, AnAlertWhoseViewClosedBeforeItsTurnShowsNothing) {
  ObservableError error;
  ScriptedDesktopServices desktop;
  auto view = std::make_unique<QWidget>();
  new ErrorAlert("Unexpected Error", error, desktop, view.get());
  error.setError(std::make_exception_ptr(std::runtime_error("gone")));
  view.reset();
  drainMainQueue();
  EXPECT_TRUE(desktop.alerts().empty());
  EXPECT_TRUE(error.hasError());
}

}  // namespace
}  // namespace rimlo
