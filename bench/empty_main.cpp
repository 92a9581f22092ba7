// The floor of the start-up figure: a C++ program that loads the C++ runtime,
// as wavlift does, and does nothing else.
#include <iostream>

int main() {
  std::cout.flush();
  return 0;
}
