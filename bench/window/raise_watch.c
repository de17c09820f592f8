/* Prints the moment (CLOCK_MONOTONIC, in nanoseconds) at which the window named on the command
 * line is no longer minimized: the window manager takes _NET_WM_STATE_HIDDEN from its state when
 * the program brings it to the front. It prints "ready" once it listens, so that the caller
 * starts what it times only then, and ends after the one moment, or with status 1 when the
 * display goes. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int hidden(Display* display, Window window, Atom state, Atom hidden_atom) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    int found = 0;
    if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        const Atom* atoms = (const Atom*)data;
        for (unsigned long i = 0; i < count; ++i) {
            found |= atoms[i] == hidden_atom;
        }
        XFree(data);
    }
    return found;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s WINDOW-ID\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        return 1;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom hidden_atom = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    XSelectInput(display, window, PropertyChangeMask);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == state &&
            !hidden(display, window, state, hidden_atom)) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            printf("%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
            return 0;
        }
    }
}
