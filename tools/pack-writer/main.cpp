// rimlo-pack-writer: seals every .png of a folder into one frame pack.
//   rimlo-pack-writer --output <pack> <folder>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>

#include "tools/pack-writer/RimloPackWriter.h"

int main(int argc, char** argv) {
  std::filesystem::path output;
  std::filesystem::path folder;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--output" && i + 1 < argc) {
      output = argv[++i];
    } else if (folder.empty()) {
      folder = argument;
    } else {
      output.clear();
      break;
    }
  }
  if (output.empty() || folder.empty()) {
    std::cerr << "usage: rimlo-pack-writer --output <pack> <folder>\n";
    return 2;
  }
  try {
    std::vector<std::filesystem::path> paths;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
      if (item.is_regular_file() && item.path().extension() == ".png") paths.push_back(item.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<rimlo::tools::PackFile> files;
    for (const auto& path : paths) {
      std::ifstream in(path, std::ios::binary);
      rimlo::Bytes contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.eof() && in.fail()) throw std::runtime_error("cannot read " + path.string());
      files.push_back({path.filename().string(), std::move(contents)});
    }
    rimlo::Bytes pack = rimlo::tools::RimloPackWriter::makePack(files, {});
    rimlo::tools::RimloPackWriter::writeFile(output, pack);
    std::cout << "rimlo-pack-writer: " << files.size() << " frames, " << pack.size() << " bytes -> " << output.string()
              << "\n";
  } catch (const std::exception& error) {
    std::cerr << "rimlo-pack-writer: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
