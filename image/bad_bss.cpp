// An image the check must refuse: a zero-initialised variable lands in .bss.
#include <stdint.h>
extern "C" {
volatile uint32_t writable_bss_counter;
uint32_t ModuleEntry(void*, void*) { return writable_bss_counter++; }
}
