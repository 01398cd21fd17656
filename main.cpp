// The qelvora program: a web-site log analyser that serves its reports itself.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("Qelvora/3.0.14\n"
              "usage: qelvora [-Quit] [-Process] [-L<digit>] [-o]\n"
              "  (no option)  start the report server in the background\n"
              "  -Quit        tell the running copy to quit\n"
              "  -Process     run one processing pass in the foreground and end\n"
              "  -L<digit>    limit memory pools to that many hundreds of megabytes\n"
              "  -o           keep the server in the foreground\n");
  return 0;
}
