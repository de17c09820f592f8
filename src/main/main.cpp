// The program: the shell of the voting panel, with this build's settings.

#include "main/arguments.h"
#include "velmo/build_settings.h"

int main(int argc, char** argv) {
    // The command line is settled before GTK is touched: the help and the version need no
    // display, and an argument the program does not know never opens a window.
    if (auto status =
            velmo::startup::answerCommandLine(argc, argv, velmo::build::kUpdatePublicKey)) {
        return *status;
    }
    return velmo::startup::launch(velmo::build::program());
}
