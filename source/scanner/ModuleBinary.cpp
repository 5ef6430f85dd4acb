// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModuleBinary.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
static constexpr auto thisMachine = EM_X86_64;
#elif defined(__aarch64__)
static constexpr auto thisMachine = EM_AARCH64;
#elif defined(__i386__)
static constexpr auto thisMachine = EM_386;
#elif defined(__arm__)
static constexpr auto thisMachine = EM_ARM;
#elif defined(__riscv)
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

static bool readAt (int fd, void* into, size_t size, uint64_t offset)
{
    return ::pread (fd, into, size, (off_t) offset) == (ssize_t) size;
}

static bool hasLoadableSegments (int fd, uint64_t size)
{
    ElfW (Ehdr) header {};

    if (! readAt (fd, &header, sizeof (header), 0)
        || std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != thisClass
        || header.e_ident[EI_DATA] != thisByteOrder
        || header.e_ident[EI_VERSION] != EV_CURRENT
        || header.e_type != ET_DYN
        || header.e_machine != thisMachine
        || header.e_phentsize != sizeof (ElfW (Phdr))
        || header.e_phnum == 0
        || ! liesInside (header.e_phoff, (uint64_t) header.e_phnum * sizeof (ElfW (Phdr)), size))
        return false;

    for (int i = 0; i < header.e_phnum; ++i)
    {
        ElfW (Phdr) segment {};

        if (! readAt (fd, &segment, sizeof (segment), header.e_phoff + (uint64_t) i * sizeof (segment)))
            return false;

        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC)
            && ! liesInside (segment.p_offset, segment.p_filesz, size))
            return false;
    }

    return true;
}

bool isLoadableBinary (const juce::File& binary)
{
    // A FIFO or a device under the binary's name is never opened for reading: opening a FIFO
    // waits for a writer. Looked at again once open, without waiting, in case it was swapped.
    const auto path = binary.getFullPathName().toRawUTF8();
    struct stat info {};

    if (::stat (path, &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    const auto fd = ::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    const auto loadable = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && hasLoadableSegments (fd, (uint64_t) info.st_size);
    ::close (fd);
    return loadable;
}
