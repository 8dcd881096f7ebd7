/* A Windows program for the Wine runner's test, whose run is whatever the test
 * asks for: exit_with CODE [OUT [ERR]] prints OUT on stdout and ERR on stderr,
 * each on a line of its own when given and not empty, and exits with CODE. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: exit_with CODE [OUT [ERR]]\n");
    return 2;
  }
  if (argc > 2 && argv[2][0] != '\0') printf("%s\n", argv[2]);
  if (argc > 3 && argv[3][0] != '\0') fprintf(stderr, "%s\n", argv[3]);
  return atoi(argv[1]);
}
