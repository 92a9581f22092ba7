#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/host.h"
#include "app/options.h"
#include "app/run.h"
#include "midi/system.h"

int main(int argc, char** argv) {
  PrepareStandardStreams();
  // Live progress marks on a console; one buffered write when redirected.
  // With -w - the text goes to standard error, unbuffered as the reasons
  // there are, so that it keeps its order among them.
  if (StdoutIsConsole() || WritesToStandardOutput(argc, argv))
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  else
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  int code;
  {
    const std::unique_ptr<TMidiBackend> midi = SystemMidi();
    code = RunWavlift(argc, argv, *midi);
  }
  std::exit(code);
}
