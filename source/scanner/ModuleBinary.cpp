// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModuleBinary.h"
#include "Reasons.h"

#include <cerrno>
#include <cstring>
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

// Taken from this process's pointer size, not from the system's: a 32-bit build can map 32-bit
// modules only, even on a 64-bit system.
static constexpr unsigned char thisClass = sizeof (void*) == 8 ? ELFCLASS64 : ELFCLASS32;
static constexpr unsigned char thisByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

using vst3scan::Expected;
using vst3scan::Failure;

namespace
{

bool liesInside (uint64_t offset, uint64_t length, uint64_t size)
{
    // Subtracts rather than adds, since offset + length from a damaged header could wrap round and
    // look small. Offset 90 and length 20 in 100 bytes: 20 <= 10 is false, so it does not fit.
    return offset <= size && length <= size - offset;
}

bool readAt (int fd, void* into, size_t size, uint64_t offset)
{
    // A short read counts as failure, so callers never look at a half-filled structure. pread
    // leaves the descriptor's own position alone.
    return ::pread (fd, into, size, (off_t) offset) == (ssize_t) size;
}

std::string machineName (unsigned machine)
{
    // The machines a Linux plug-in is built for; the number alone for any other.
    // clang-format off
    const std::pair<unsigned, const char*> names[] {
        { EM_386, "EM_386" }, { EM_MIPS, "EM_MIPS" }, { EM_PPC, "EM_PPC" }, { EM_PPC64, "EM_PPC64" },
        { EM_S390, "EM_S390" }, { EM_ARM, "EM_ARM" }, { EM_SPARCV9, "EM_SPARCV9" }, { EM_X86_64, "EM_X86_64" },
        { EM_AARCH64, "EM_AARCH64" }, { EM_RISCV, "EM_RISCV" }, { 258, "EM_LOONGARCH" },
    };
    // clang-format on

    for (const auto& [number, name] : names)
        if (number == machine)
            return std::to_string (machine) + " (" + name + ")";

    // An unlisted number stands alone, as "500"; a listed one reads like "62 (EM_X86_64)".
    return std::to_string (machine);
}

std::string bitsOf (unsigned char elfClass)
{
    if (elfClass == ELFCLASS32 || elfClass == ELFCLASS64)
        return elfClass == ELFCLASS32 ? "32-bit" : "64-bit";

    // The byte comes from the file and may hold anything, so an undefined class is shown by its
    // number.
    return "class " + std::to_string (elfClass);
}

// Why the binary's ELF header and program headers are not those of a module this process can map.
std::string whyNotMappable (int fd, uint64_t size)
{
    // Laid out for this process's class and byte order. The identification bytes are therefore
    // checked first: e_type, e_machine and the later fields can be read through this structure
    // only once class and order are known to match.
    ElfW (Ehdr) header {};

    if (! readAt (fd, &header, sizeof (header), 0))
        return "is too short for an ELF header (" + std::to_string (size) + " bytes)";

    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0)
        return "is not an ELF file";

    if (header.e_ident[EI_CLASS] != thisClass)
        return "is a " + bitsOf (header.e_ident[EI_CLASS]) + " ELF file; this machine's are " + bitsOf (thisClass);

    if (header.e_ident[EI_DATA] != thisByteOrder)
        return std::string ("is an ELF file of the other byte order; this machine is ")
            + (thisByteOrder == ELFDATA2LSB ? "little-endian" : "big-endian");

    if (header.e_ident[EI_VERSION] != EV_CURRENT)
        return "has ELF version " + std::to_string (header.e_ident[EI_VERSION]);

    if (header.e_type != ET_DYN)
        return "is not a shared object (ELF type " + std::to_string (header.e_type) + ")";

    if (header.e_machine != thisMachine)
        return "is for another machine: ELF machine " + machineName (header.e_machine) + "; this one is "
            + machineName (thisMachine);

    // The loop below steps by the size of this structure, so the file's entry size must equal it.
    // The product is taken in 64 bits, and the whole table must lie inside the file.
    if (header.e_phentsize != sizeof (ElfW (Phdr))
        || header.e_phnum == 0
        || ! liesInside (header.e_phoff, (uint64_t) header.e_phnum * sizeof (ElfW (Phdr)), size))
        return "has no usable program header table";

    for (int i = 0; i < header.e_phnum; ++i)
    {
        ElfW (Phdr) segment {};

        if (! readAt (fd, &segment, sizeof (segment), header.e_phoff + (uint64_t) i * sizeof (segment)))
            return "has no usable program header table";

        // The size in the file counts, not p_memsz: memory past it is filled with zeros and needs
        // no bytes from the file. In a file of 1000 bytes, a segment at 800 with 300 bytes fails,
        // as only 200 are left.
        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC)
            && ! liesInside (segment.p_offset, segment.p_filesz, size))
            return "is cut short: a segment ends past its " + std::to_string (size) + " bytes";
    }

    return {};
}

juce::String sortedNames (const juce::Array<juce::File>& files)
{
    juce::StringArray names;

    for (const auto& file : files)
        names.add (file.getFileName());

    // Sorted before the cut, since a folder is listed in no fixed order and the same bundle should
    // give the same message. The comparison heeds case.
    names.sort (false);

    // A few say what the bundle holds.
    if (names.size() > 4)
    {
        // Of six names the last two go, leaving four and "...".
        names.removeRange (4, names.size() - 4);
        names.add ("...");
    }

    return names.joinIntoString (", ");
}

// Where the bundle's binary would have been, what the bundle has instead.
juce::String whatTheBundleHas (const juce::File& bundle, const juce::File& binary)
{
    const auto contents = bundle.getChildFile ("Contents");
    const auto machineFolder = binary.getParentDirectory();

    if (bundle.existsAsFile())
        return "the module is a single file, not a bundle folder";

    if (machineFolder.isDirectory())
    {
        const auto entries = machineFolder.findChildFiles (juce::File::findFilesAndDirectories, false);
        return "Contents/" + machineFolder.getFileName()
            + (entries.isEmpty() ? juce::String (" is empty") : " holds " + sortedNames (entries));
    }

    if (! contents.isDirectory())
        return "the bundle has no Contents folder";

    // Reached only when this machine's folder is missing, so the names found show which machines
    // the bundle was built for.
    const auto linuxFolders = contents.findChildFiles (juce::File::findDirectories, false, "*-linux");

    if (linuxFolders.isEmpty())
        return "the bundle has no Contents/*-linux folder";

    juce::StringArray names;

    for (const auto& folder : linuxFolders)
        names.add ("Contents/" + folder.getFileName());

    names.sort (false);
    return "the bundle has " + names.joinIntoString (", ");
}

} // namespace

Expected<> checkLoadable (const juce::File& bundle, const juce::File& binary)
{
    // Points into the string that `binary` holds, as getFullPathName returns a reference, so it
    // stays valid for the whole call.
    const auto path = binary.getFullPathName().toRawUTF8();
    const auto name = nameInBundle (bundle, binary).toStdString();
    const auto failure = [&name] (const std::string& why) { return Failure { name + " " + why }; };

    // A FIFO or a device under the binary's name is never opened for reading: opening a FIFO
    // waits for a writer. Looked at again once open, without waiting, in case it was swapped.
    struct stat info {};

    if (::stat (path, &info) != 0)
    {
        // Both errors mean that some part of the path is not there, which the bundle's contents
        // can explain. Others, such as a denied permission, are told in the system's words.
        if (errno == ENOENT || errno == ENOTDIR)
            return failure ("not found; " + whatTheBundleHas (bundle, binary).toStdString());

        return Failure { name + ": " + std::strerror (errno) };
    }

    if (! S_ISREG (info.st_mode))
        return failure ("is not a regular file");

    // Close-on-exec keeps the descriptor from any program started meanwhile.
    const auto fd = ::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return Failure { name + ": " + std::strerror (errno) };

    // fstat fills `info` anew from the open descriptor, so the size that the segments are measured
    // against belongs to the file being read, not to what the path named earlier.
    auto why = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) ? whyNotMappable (fd, (uint64_t) info.st_size)
                                                                  : std::string ("is not a regular file");
    ::close (fd);

    if (! why.empty())
        return failure (why);

    // An empty reason from whyNotMappable means that no check failed, which is success here.
    return {};
}
