#include "app/app.h"

int main() { return sayvel::app::main(); }
