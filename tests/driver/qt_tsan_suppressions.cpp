// Linked into every test program that runs Qt's event loop with threads of ours.
//
// Qt and the GLib event loop under it are not built for ThreadSanitizer: their locks are
// invisible to it, so what they hand between threads under them (posted events, wake-up
// descriptors) looks raced where they touch it through the sanitizer's interceptors. Our own
// code, which hands its work over under standard mutexes, stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so\n"
         "called_from_lib:libQt6Gui.so\n"
         "called_from_lib:libQt6Widgets.so\n"
         "called_from_lib:libQt6DBus.so\n"
         "called_from_lib:libglib-2.0.so\n";
}
