#include "ModuleBinary.h"

#include <elf.h>
#include <link.h>

#if defined (__x86_64__)
 static constexpr auto thisMachine = EM_X86_64;
#elif defined (__aarch64__)
 static constexpr auto thisMachine = EM_AARCH64;
#elif defined (__i386__)
 static constexpr auto thisMachine = EM_386;
#elif defined (__arm__)
 static constexpr auto thisMachine = EM_ARM;
#elif defined (__riscv)
 static constexpr auto thisMachine = EM_RISCV;
#else
 #error "Unknown machine: name its ELF machine here"
#endif

static constexpr unsigned char thisClass = sizeof (void*) == 8 ? ELFCLASS64 : ELFCLASS32;
static constexpr unsigned char thisByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

static bool liesInside (uint64_t offset, uint64_t length, uint64_t size)
{
    return offset <= size && length <= size - offset;
}

bool isLoadableBinary (const juce::File& binary)
{
    juce::FileInputStream in (binary);

    if (in.failedToOpen())
        return false;

    const auto size = (uint64_t) in.getTotalLength();
    ElfW (Ehdr) header {};

    if (in.read (&header, sizeof (header)) != (int) sizeof (header)
        || std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != thisClass
        || header.e_ident[EI_DATA] != thisByteOrder
        || header.e_ident[EI_VERSION] != EV_CURRENT
        || header.e_type != ET_DYN
        || header.e_machine != thisMachine
        || header.e_phentsize != sizeof (ElfW (Phdr))
        || header.e_phnum == 0
        || ! liesInside (header.e_phoff, (uint64_t) header.e_phnum * sizeof (ElfW (Phdr)), size)
        || ! in.setPosition ((juce::int64) header.e_phoff))
        return false;

    for (int i = 0; i < header.e_phnum; ++i)
    {
        ElfW (Phdr) segment {};

        if (in.read (&segment, sizeof (segment)) != (int) sizeof (segment))
            return false;

        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC)
            && ! liesInside (segment.p_offset, segment.p_filesz, size))
            return false;
    }

    return true;
}
