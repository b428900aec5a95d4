#include "platform/MergedServiceBrowser.h"

#include <mutex>

namespace rimlo::platform {
namespace {

class MergedServiceBrowser final : public ServiceBrowser {
 public:
  explicit MergedServiceBrowser(std::vector<std::unique_ptr<ServiceBrowser>> browsers)
      : browsers_(std::move(browsers)) {}
  ~MergedServiceBrowser() override { cancel(); }

  void start(ResultsHandler handler) override {
    auto merge = std::make_shared<Merge>();
    merge->latest.resize(browsers_.size());
    merge->handler = std::move(handler);
    for (std::size_t index = 0; index < browsers_.size(); ++index) {
      browsers_[index]->start([merge, index](std::vector<ServiceBrowseResult> results) {
        std::vector<ServiceBrowseResult> all;
        {
          std::lock_guard lock(merge->mutex);
          merge->latest[index] = std::move(results);
          for (const auto& part : merge->latest) all.insert(all.end(), part.begin(), part.end());
        }
        merge->handler(std::move(all));
      });
    }
  }

  void cancel() override {
    for (auto& browser : browsers_) browser->cancel();
  }

 private:
  struct Merge {
    std::mutex mutex;
    std::vector<std::vector<ServiceBrowseResult>> latest;  // guarded by mutex
    ResultsHandler handler;
  };
  std::vector<std::unique_ptr<ServiceBrowser>> browsers_;
};

}  // namespace

MergedServiceBrowserFactory::MergedServiceBrowserFactory(std::vector<std::shared_ptr<ServiceBrowserFactory>> backends)
    : backends_(std::move(backends)) {}

std::unique_ptr<ServiceBrowser> MergedServiceBrowserFactory::makeBrowser(const std::string& serviceType) {
  std::vector<std::unique_ptr<ServiceBrowser>> browsers;
  for (const auto& backend : backends_) browsers.push_back(backend->makeBrowser(serviceType));
  return std::make_unique<MergedServiceBrowser>(std::move(browsers));
}

}  // namespace rimlo::platform
