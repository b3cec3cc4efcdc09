/* xdnd_drop: drops files on the X window under a point of the screen, as a file manager does when
 * a user drags files there and lets go: the XDND protocol with the files as text/uri-list.
 *
 *   xdnd_drop [--no-wait] RESULT X Y URI...
 *
 * X and Y are in the root window's coordinates; each URI names a file ("file:///tmp/a%20b.shx",
 * bytes outside ASCII percent-encoded), so that the command line holds ASCII only, whatever the
 * character set of whoever starts this program (a Windows program under Wine, say). The target
 * is the top-level window under the point that announces XDND (XdndAware). The drop goes as
 * XdndEnter, XdndPosition, then (once the target has answered with XdndStatus, unless --no-wait)
 * XdndDrop; the source serves the selection until the target sends XdndFinished.
 *
 * With --no-wait, XdndDrop follows XdndPosition at once: for a target whose program is held, which
 * will read all three together once it goes on.
 *
 * RESULT is a file that holds one word, written to a temporary name and renamed, so that a reader
 * sees all or nothing: "sent" once the X server has taken XdndDrop, then when the drop is over
 * "finished" (XdndFinished came back), "refused" (the target's status refused the drop; XdndLeave
 * was sent), "no-target" (no window there announces XDND), "timeout" (no answer within 60
 * seconds) or "error" (no display, bad arguments). The exit status is 0 for "finished", 1
 * otherwise.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define OWN_XDND_VERSION 5
#define WAIT_SECONDS 60

static Atom xdnd_aware, xdnd_selection, xdnd_enter, xdnd_position, xdnd_status, xdnd_drop, xdnd_leave, xdnd_finished,
    xdnd_action_copy, uri_list;

static int report(const char* result_file, const char* word) {
  char temp[4096];
  if (snprintf(temp, sizeof temp, "%s.new", result_file) >= (int)sizeof temp) return 1;
  FILE* f = fopen(temp, "w");
  if (f == NULL) return 1;
  const int written = fprintf(f, "%s\n", word) > 0;
  if (fclose(f) != 0 || !written || rename(temp, result_file) != 0) {
    remove(temp);
    return 1;
  }
  return strcmp(word, "finished") == 0 ? 0 : 1;
}

/* The URIs one per line, each ended by CR LF, as text/uri-list has them. */
static char* uri_list_of(int count, char** uris) {
  size_t size = 1;
  for (int i = 0; i < count; ++i) size += strlen(uris[i]) + 2;
  char* text = malloc(size);
  if (text == NULL) return NULL;
  char* p = text;
  for (int i = 0; i < count; ++i) p += sprintf(p, "%s\r\n", uris[i]);
  *p = '\0';
  return text;
}

/* The XDND version a window announces, or 0 when it announces none. */
static long aware_version(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long version = 0;
  if (XGetWindowProperty(display, window, xdnd_aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data != NULL && type == XA_ATOM && format == 32 && count == 1) {
    version = (long)((Atom*)data)[0];
  }
  if (data != NULL) XFree(data);
  return version;
}

/* The window under (x, y), from the root down, that announces XDND; its version in *version. */
static Window find_target(Display* display, Window root, int x, int y, long* version) {
  Window parent = root;
  for (;;) {
    int cx, cy;
    Window child = None;
    if (!XTranslateCoordinates(display, root, parent, x, y, &cx, &cy, &child) || child == None) return None;
    if ((*version = aware_version(display, child)) > 0) return child;
    parent = child;
  }
}

static void send_message(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.display = display;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &e);
  XFlush(display);
}

/* Answers a request for the selection: the URI list for text/uri-list, a refusal for anything else. */
static void serve(Display* display, const XSelectionRequestEvent* request, const char* uris) {
  XEvent reply;
  memset(&reply, 0, sizeof reply);
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = display;
  reply.xselection.requestor = request->requestor;
  reply.xselection.selection = request->selection;
  reply.xselection.target = request->target;
  reply.xselection.time = request->time;
  reply.xselection.property = None;
  if (request->selection == xdnd_selection && request->target == uri_list) {
    const Atom property = request->property != None ? request->property : request->target;
    XChangeProperty(display, request->requestor, property, uri_list, 8, PropModeReplace, (const unsigned char*)uris,
                    (int)strlen(uris));
    reply.xselection.property = property;
  }
  XSendEvent(display, request->requestor, False, NoEventMask, &reply);
  XFlush(display);
}

/* Waits for the next ClientMessage of `type` to `source`, serving selection requests meanwhile.
 * 1 when it came (its event in *out), 0 when the time ran out. */
static int wait_for(Display* display, Window source, Atom type, const char* uris, time_t deadline, XEvent* out) {
  for (;;) {
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == SelectionRequest) {
        serve(display, &e.xselectionrequest, uris);
      } else if (e.type == ClientMessage && e.xclient.window == source && e.xclient.message_type == type) {
        *out = e;
        return 1;
      }
    }
    const time_t now = time(NULL);
    if (now >= deadline) return 0;
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 200);
  }
}

int main(int argc, char** argv) {
  int first = 1;
  int wait_status = 1;
  if (argc > 1 && strcmp(argv[1], "--no-wait") == 0) {
    wait_status = 0;
    first = 2;
  }
  if (argc - first < 4) {
    fprintf(stderr, "usage: xdnd_drop [--no-wait] RESULT X Y URI...\n");
    return argc - first >= 1 ? report(argv[first], "error") : 1;
  }
  const char* result_file = argv[first];
  const int x = atoi(argv[first + 1]);
  const int y = atoi(argv[first + 2]);
  const int uri_count = argc - first - 3;
  char** given = argv + first + 3;

  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "xdnd_drop: cannot open the display\n");
    return report(result_file, "error");
  }
  xdnd_aware = XInternAtom(display, "XdndAware", False);
  xdnd_selection = XInternAtom(display, "XdndSelection", False);
  xdnd_enter = XInternAtom(display, "XdndEnter", False);
  xdnd_position = XInternAtom(display, "XdndPosition", False);
  xdnd_status = XInternAtom(display, "XdndStatus", False);
  xdnd_drop = XInternAtom(display, "XdndDrop", False);
  xdnd_leave = XInternAtom(display, "XdndLeave", False);
  xdnd_finished = XInternAtom(display, "XdndFinished", False);
  xdnd_action_copy = XInternAtom(display, "XdndActionCopy", False);
  uri_list = XInternAtom(display, "text/uri-list", False);

  char* uris = uri_list_of(uri_count, given);
  if (uris == NULL) return report(result_file, "error");

  const Window root = DefaultRootWindow(display);
  long target_version = 0;
  const Window target = find_target(display, root, x, y, &target_version);
  if (target == None) {
    fprintf(stderr, "xdnd_drop: no window at %d,%d takes drops\n", x, y);
    return report(result_file, "no-target");
  }
  const long version = target_version < OWN_XDND_VERSION ? target_version : OWN_XDND_VERSION;

  /* The source: an unmapped window that owns the selection and hears the target's answers. */
  const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, xdnd_selection, source, CurrentTime);
  if (XGetSelectionOwner(display, xdnd_selection) != source) {
    fprintf(stderr, "xdnd_drop: cannot own the XdndSelection\n");
    return report(result_file, "error");
  }

  const time_t deadline = time(NULL) + WAIT_SECONDS;
  XEvent answer;
  send_message(display, target, xdnd_enter, (long)source, version << 24, (long)uri_list, 0, 0);
  send_message(display, target, xdnd_position, (long)source, 0, ((long)x << 16) | (y & 0xFFFF), CurrentTime,
               (long)xdnd_action_copy);
  if (wait_status) {
    if (!wait_for(display, source, xdnd_status, uris, deadline, &answer)) return report(result_file, "timeout");
    if ((answer.xclient.data.l[1] & 1) == 0) {
      send_message(display, target, xdnd_leave, (long)source, 0, 0, 0, 0);
      return report(result_file, "refused");
    }
  }
  send_message(display, target, xdnd_drop, (long)source, 0, CurrentTime, 0, 0);
  /* Make sure the X server has taken all three before anyone is told the drop was sent. */
  XSync(display, False);
  report(result_file, "sent");
  if (!wait_for(display, source, xdnd_finished, uris, deadline, &answer)) return report(result_file, "timeout");
  free(uris);
  XCloseDisplay(display);
  return report(result_file, "finished");
}
