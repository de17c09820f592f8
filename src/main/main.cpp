// The program: the shell of the voting panel, with this build's settings.

#include "velmo/build_settings.h"

int main() {
    return velmo::startup::launch(velmo::build::program());
}
