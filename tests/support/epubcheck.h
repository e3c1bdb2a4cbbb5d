// The shell command that runs epubcheck, the independent EPUB checker, quietly on one book. The Debian
// package installs the checker as a jar, so java runs it wherever binfmt does not. A check is a
// short-lived Java program (a few seconds): the optimising compiler tier and the parallel collector cost
// it more processor time than they save, so the JVM runs with the quick compiler tier and the serial
// collector; the checks are the same.
#pragma once
#include <string>

namespace qvtest {

inline std::string EpubcheckCommand(const std::string& book) {
  return "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar \"$(command -v epubcheck)\" -q '" + book + "'";
}

}  // namespace qvtest
