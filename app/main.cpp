#include <cstdio>
#include <cstdlib>

#include "app/host.h"
#include "app/settings.h"

int main(int argc, char** argv) {
  PrepareStandardStreams();
  // Live progress marks on a console; one buffered write when redirected.
  // With -w - the text goes to standard error, unbuffered as the reasons
  // there are, so that it keeps its order among them.
  if (StdoutIsConsole() || WritesToStandardOutput(argc, argv))
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  else
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  std::exit(RunWavlift(argc, argv));
}
