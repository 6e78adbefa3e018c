// The executable's entry: the start-up sequence, which installs the
// platform's I/O back-ends before anything else.
#include "app/app.h"

int main(int argc, char** argv) {
  sayvel::app::handle_arguments(argc, argv);
  return sayvel::app::main();
}
