// CJobFile, the growable memory file the contact classes write into, and its
// out-of-memory exception.
#include "contacts/reported.h"
#include "qv2_client.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps bytes in one contiguous block, supplied by the caller through Attach or allocated when a
// write first needs room. Append does the writing and calls Grow when the end would pass the
// capacity; Read shares its position, so written data is read back after a seek. m_ownsBuffer
// tells whether the block is the file's to free, and a zero m_growBy marks a fixed-size buffer.
// Failures are raised as CJobFileMemoryError, which the NoThrow forms turn into CWriteFailure
// codes.
const unsigned int kDefaultGrowBy = 1024;

} // namespace

// ---- CJobFileMemoryError -----------------------------------------------------

CJobFileMemoryError::CJobFileMemoryError(Reason reason) noexcept : m_reason(reason) {}

CJobFileMemoryError::~CJobFileMemoryError() = default;

const char *CJobFileMemoryError::what() const noexcept
{
    return m_reason == kFixedBufferFull ? "CJobFile: write past the end of a fixed-size buffer"
                                        : "CJobFile: storage could not be allocated";
}

CJobFileMemoryError::Reason CJobFileMemoryError::GetReason() const noexcept
{
    return m_reason;
}

// ---- CJobFile ----------------------------------------------------------------

CJobFile::CJobFile()
    : m_buffer(nullptr), m_callerBuffer(nullptr), m_capacity(0), m_length(0), m_position(0), m_growBy(kDefaultGrowBy),
      m_ownsBuffer(false)
{
}

CJobFile::CJobFile(unsigned char *buffer, unsigned int size, unsigned int growBy) : CJobFile()
{
    // The delegated constructor must have run: Attach calls Close, which reads m_ownsBuffer.
    Attach(buffer, size, growBy);
}

CJobFile::~CJobFile()
{
    // Virtual calls here reach this class's Close and Free: storage of the
    // file's own is released with free, as the hooks promise.
    Close();
}

// Forgets the storage without freeing it, so Close and Detach settle its ownership first.
void CJobFile::Reset()
{
    m_buffer = nullptr;
    m_callerBuffer = nullptr;
    m_capacity = 0;
    m_length = 0;
    m_position = 0;
    m_ownsBuffer = false;
    // A nonzero step is kept for the next use; a fixed-size file becomes growable again.
    if (m_growBy == 0)
        m_growBy = kDefaultGrowBy;
}

void CJobFile::Attach(unsigned char *buffer, unsigned int size, unsigned int growBy)
{
    Close();
    if (!buffer) {
        m_growBy = kDefaultGrowBy;
        return;
    }
    m_buffer = buffer;
    m_callerBuffer = buffer;
    m_capacity = size;
    // A fixed buffer of 100 bytes is readable at once, with length 100; a growable one starts at
    // length 0 and its old bytes get overwritten.
    m_length = growBy == 0 ? size : 0;
    m_growBy = growBy;
}

// The length is reset as well, so read GetLength beforehand. A caller's buffer that may be
// outgrown must come from malloc, as it is freed here; one that was not outgrown is itself
// returned.
unsigned char *CJobFile::Detach()
{
    unsigned char *storage = m_buffer;
    // The caller's buffer was outgrown: it is consumed now that the storage
    // replacing it is handed back, as a reallocation would have consumed it.
    if (m_ownsBuffer && m_callerBuffer)
        std::free(m_callerBuffer);
    Reset();
    return storage;
}

void CJobFile::Close()
{
    if (m_ownsBuffer)
        Free(m_buffer);
    Reset();
}

void *CJobFile::Alloc(std::size_t bytes)
{
    return std::malloc(bytes);
}

void *CJobFile::Realloc(void *block, std::size_t bytes)
{
    return std::realloc(block, bytes);
}

void CJobFile::Free(void *block)
{
    std::free(block);
}

void CJobFile::Grow(std::size_t needed)
{
    if (m_growBy == 0)
        throw CJobFileMemoryError(CJobFileMemoryError::kFixedBufferFull);
    // Relies on needed exceeding m_capacity, else this wraps. Growth is in whole steps: capacity
    // 1000, step 1024 and needed 2500 give 1500 missing, 2 steps and a capacity of 3048.
    const std::size_t missing = needed - m_capacity;
    const std::size_t steps = missing / m_growBy + (missing % m_growBy != 0);
    if (steps > (SIZE_MAX - m_capacity) / m_growBy)
        throw CJobFileMemoryError(CJobFileMemoryError::kNoStorage);
    const std::size_t capacity = m_capacity + steps * m_growBy;

    unsigned char *grown;
    if (m_ownsBuffer || !m_buffer) {
        grown = static_cast<unsigned char *>(m_buffer ? Realloc(m_buffer, capacity) : Alloc(capacity));
    } else {
        // A caller's buffer is copied, not reallocated: it stays intact and
        // the caller's should the file never be detached.
        grown = static_cast<unsigned char *>(Alloc(capacity));
        if (grown && m_length)
            std::memcpy(grown, m_buffer, m_length);
    }
    if (!grown)
        throw CJobFileMemoryError(CJobFileMemoryError::kNoStorage);
    // Members change only once the allocation has succeeded, so a failed Grow leaves the file as
    // it was.
    m_buffer = grown;
    m_capacity = capacity;
    m_ownsBuffer = true;
}

void CJobFile::Append(const void *data, std::size_t count)
{
    if (count == 0 || !data)
        return;
    if (count > SIZE_MAX - m_position)
        throw CJobFileMemoryError(CJobFileMemoryError::kNoStorage);
    const std::size_t end = m_position + count;
    if (end > m_capacity)
        Grow(end);
    // Zeroes the gap left by a seek past the end: with length 10 and position 15, writing 3 bytes
    // clears offsets 10 to 14 and makes the length 18.
    if (m_position > m_length)
        std::memset(m_buffer + m_length, 0, m_position - m_length);
    std::memcpy(m_buffer + m_position, data, count);
    m_position = end;
    if (end > m_length)
        m_length = end;
}

#if defined(QV2_CONTACTS_RAISE_IN_CALLER)
int CJobFile::WriteNoThrow(const void *data, std::size_t count) noexcept
{
    return qv2contacts::reported([&] { Append(data, count); });
}
#else
void CJobFile::Write(const void *data, std::size_t count)
{
    Append(data, count);
}

int CJobFile::WriteNoThrow(const void *data, std::size_t count) noexcept
{
    return qv2contacts::reported([&] { Write(data, count); });
}
#endif

std::size_t CJobFile::Read(void *buffer, std::size_t count)
{
    // The position test also keeps the subtraction below from wrapping. With length 10 and
    // position 8, asking for 5 bytes gives 2.
    if (!buffer || m_position >= m_length)
        return 0;
    const std::size_t n = count < m_length - m_position ? count : m_length - m_position;
    if (n)
        std::memcpy(buffer, m_buffer + m_position, n);
    m_position += n;
    return n;
}

void CJobFile::Seek(std::size_t position)
{
    // Any position is accepted; one past the end changes the length only when something is written
    // there.
    m_position = position;
}

std::size_t CJobFile::GetPosition() const
{
    return m_position;
}

std::size_t CJobFile::GetLength() const
{
    return m_length;
}

void CJobFile::SeekToBegin()
{
    Seek(0);
}

void CJobFile::SeekToEnd()
{
    Seek(GetLength());
}

std::size_t CJobFile::GetBufferSize() const
{
    return m_capacity;
}

namespace {

// The terminating zero is not written, so successive strings join up; null and empty text write
// nothing.
void writeString(CJobFile &file, const char *text)
{
    if (text && *text)
        file.Write(text, std::strlen(text));
}

} // namespace

#if defined(QV2_CONTACTS_RAISE_IN_CALLER)
int CJobFile::WriteStringNoThrow(const char *text) noexcept
{
    return qv2contacts::reported([&] { writeString(*this, text); });
}
#else
void CJobFile::WriteString(const char *text)
{
    writeString(*this, text);
}

int CJobFile::WriteStringNoThrow(const char *text) noexcept
{
    return qv2contacts::reported([&] { WriteString(text); });
}
#endif
