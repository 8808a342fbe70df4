/* An LV2 plugin binary with two deliberately broken plugins for the scanner
   tests: one crashes when it is instantiated, the other never returns. */
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

typedef void* Handle;
/* The field order has to match the LV2 descriptor layout, because the host reads these members by
   position. */
typedef struct Descriptor
{
    const char* URI;
    Handle (*instantiate) (const struct Descriptor*, double, const char*, const void* const*);
    void (*connect_port) (Handle, uint32_t, void*);
    void (*activate) (Handle);
    void (*run) (Handle, uint32_t);
    void (*deactivate) (Handle);
    void (*cleanup) (Handle);
    const void* (*extension_data) (const char*);
} Descriptor;

static Handle crash (const Descriptor* d, double rate, const char* path, const void* const* features)
{
    /* The signal kills the process doing the instantiation unless a handler catches it, so the
       return is only reached if the signal is handled. */
    raise (SIGSEGV);
    return NULL;
}

static Handle hang (const Descriptor* d, double rate, const char* path, const void* const* features)
{
    /* pause sleeps until a signal arrives, and the loop then waits again, so instantiate never
       returns and the host has to give up on it. */
    for (;;)
        pause();
    return NULL;
}

static void connect (Handle h, uint32_t port, void* data) {}
static void run (Handle h, uint32_t n) {}
static void cleanup (Handle h) {}

static const Descriptor crashing = { "urn:tessik:test:crash", crash, connect, NULL, run, NULL, cleanup, NULL };
static const Descriptor hanging = { "urn:tessik:test:hang", hang, connect, NULL, run, NULL, cleanup, NULL };

__attribute__ ((visibility ("default"))) const Descriptor* lv2_descriptor (uint32_t index)
{
    /* Index 0 crashes and index 1 hangs; NULL for any other index ends the host's enumeration. */
    return index == 0 ? &crashing : index == 1 ? &hanging : NULL;
}
