// The qelvora program: a web-site log analyser that serves its reports itself.
// The server and processing modes come with the server front; until then the
// program answers with its usage lines.
#include <cstdio>

namespace {

void PrintUsage() {
  std::printf(
      "Usage: qelvora {-quit|-process}\n"
      "  <no arguments> - start Qelvora running\n"
      "  -Quit - cause current running copy of Qelvora to quit\n"
      "  -L<digit> - set max virtual memory to <digit> 100s of Meg\n"
      "  -Process - start a log processing run\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '-') {
    std::printf("Unknown command line option!\n");
    return 0;
  }
  if (argc > 1) std::printf("Unknown command line argument '%s'\n", argv[1]);
  PrintUsage();
  return 0;
}
