// rimlo-frame-artwork: draws the frame picture of every catalogue model and finish that has a frame
// file name, into one folder, and optionally a contact sheet of them all.
//   rimlo-frame-artwork --output <folder> [--contact-sheet <png>] [--only <name prefix>]
// Pictures are redrawn only when this program changed: the folder keeps the digest of the program
// that drew it, and a run by the same program with every picture present does nothing.
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "VidlaneRimlo/frames/DeviceRimlo.h"
#include "foundation/crypto/Sha256.h"
#include "tools/frame-artwork/FrameArtwork.h"

namespace {

using rimlo::DeviceModel;
using rimlo::tools::FrameStyle;

struct Job {
  std::string fileName;
  FrameStyle style;
};

std::vector<Job> jobs(const std::string& only) {
  std::vector<Job> result;
  std::set<std::string> seen;
  for (const DeviceModel& model : DeviceModel::all()) {
    for (rimlo::DeviceFinish finish : model.finishes()) {
      auto name = rimlo::DeviceRimlo::makeRimloFilename(model, finish);
      // Identifiers of one product share a slot and so a file name: draw it once.
      if (!name || !seen.insert(*name).second) continue;
      if (!only.empty() && name->rfind(only, 0) != 0) continue;
      result.push_back({*name, rimlo::tools::frameStyle(model, finish)});
    }
  }
  return result;
}

std::string programDigest() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  rimlo::crypto::Sha256 hasher;
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    hasher.update(
        rimlo::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())));
  }
  return rimlo::crypto::hexString(hasher.finish());
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool savePng(const QImage& image, const std::filesystem::path& path) {
  const std::filesystem::path partial = path.string() + ".partial";
  QImageWriter writer(QString::fromStdString(partial.string()), "png");
  writer.setQuality(30);  // zlib level 6
  if (!writer.write(image)) return false;
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);

  std::filesystem::path output;
  std::filesystem::path sheetPath;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--output")
      output = argv[i + 1];
    else if (option == "--contact-sheet")
      sheetPath = argv[i + 1];
    else if (option == "--only")
      only = argv[i + 1];
  }
  if (output.empty()) {
    std::cerr << "usage: rimlo-frame-artwork --output <folder> [--contact-sheet <png>] [--only <prefix>]\n";
    return 2;
  }
  std::filesystem::create_directories(output);

  const std::vector<Job> work = jobs(only);
  const std::filesystem::path fingerprintPath = output / "frames.fingerprint";
  const std::string fingerprint = programDigest() + " " + only + "\n";
  bool complete = readText(fingerprintPath) == fingerprint;
  for (const Job& job : work) complete = complete && std::filesystem::exists(output / job.fileName);

  if (!complete) {
    std::filesystem::remove(fingerprintPath);
    // Pictures of names no longer made would linger in the pack.
    std::set<std::string> wanted;
    for (const Job& job : work) wanted.insert(job.fileName);
    for (const auto& item : std::filesystem::directory_iterator(output)) {
      if (item.path().extension() == ".png" && !wanted.contains(item.path().filename().string())) {
        std::filesystem::remove(item.path());
      }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    const unsigned count = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < count; ++t) {
      threads.emplace_back([&] {
        for (std::size_t i = next++; i < work.size(); i = next++) {
          const QImage image = rimlo::tools::drawFrame(work[i].style);
          if (image.isNull() || !savePng(image, output / work[i].fileName)) {
            std::cerr << "rimlo-frame-artwork: cannot draw " << work[i].fileName << "\n";
            ++failures;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    if (failures > 0) return 1;
    std::ofstream(fingerprintPath) << fingerprint;
    std::cout << "rimlo-frame-artwork: drew " << work.size() << " frames into " << output.string() << "\n";
  }

  if (!sheetPath.empty()) {
    std::vector<rimlo::tools::ContactSheetItem> items;
    for (const Job& job : work) {
      QImage image(QString::fromStdString((output / job.fileName).string()));
      const QSize small = image.size().scaled(QSize(220, 340), Qt::KeepAspectRatio);
      const double scale = image.isNull() ? 1.0 : static_cast<double>(small.width()) / image.width();
      items.push_back({job.fileName, image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                       QSizeF(job.style.screen) * scale});
    }
    const int columns = std::max(1, std::min(16, static_cast<int>(items.size())));
    if (!rimlo::tools::contactSheet(items, columns, QSize(230, 350)).save(QString::fromStdString(sheetPath.string()))) {
      std::cerr << "rimlo-frame-artwork: cannot write " << sheetPath.string() << "\n";
      return 1;
    }
  }
  return 0;
}
