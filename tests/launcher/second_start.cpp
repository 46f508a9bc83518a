// A second launcher's start as far as the single-instance rule: exits 0 when
// another launcher holds the lock (whose window it brought forward when
// visible), 1 when it got the lock itself.
#include "platform/single_instance.h"

int main() { return velorum::platform::acquire_single_instance_or_focus() ? 1 : 0; }
