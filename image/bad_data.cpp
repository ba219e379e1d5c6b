// An image the check must refuse: a variable with an initial value is
// writable data.
#include <stdint.h>
extern "C" {
volatile uint32_t writable_data_counter = 5;
uint32_t ModuleEntry(void*, void*) { return writable_data_counter++; }
}
