#pragma once
// Installs the log writer on a temporary file and gives back what was written.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "socle/journal.hpp"

namespace zolt::test {

class CaptureJournal {
 public:
  CaptureJournal() {
    std::string modele = (std::filesystem::temp_directory_path() / "zolt-journal-XXXXXX").string();
    int fd = mkstemp(modele.data());
    chemin_ = modele;
    journal::installer(fd);
  }
  ~CaptureJournal() {
    journal::terminer();
    std::filesystem::remove(chemin_);
  }
  // Every line written so far, without the timestamp; stops the writer.
  std::vector<std::string> lignes() {
    journal::terminer();
    std::ifstream f(chemin_);
    std::vector<std::string> r;
    for (std::string l; std::getline(f, l);) r.push_back(l.substr(l.find(' ') + 1));
    return r;
  }

 private:
  std::filesystem::path chemin_;
};

}  // namespace zolt::test
