// The PCH SMBus host controller's I/O registers (32 bytes at the base its
// PCI function decodes) and the targets on its bus.
//
// Modelled: the I2C-read command received byte by byte (byte done raised for
// each byte; clearing it fetches the next byte, or ends the transaction when
// the last-byte bit of host control is set), byte-data and word-data reads
// and writes (ended at once), the kill bit, and write-one-to-clear status
// bits (auxiliary status included). A target that does not answer its
// address gives a device error. Faults a test can inject: a host that never
// goes idle, bytes that never arrive, a bus error at a given byte.
// Misuse the real part would not survive (start while busy, reading block
// data with no byte done, the 32-byte buffer mode) is listed in `faults()`.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine/bounded_log.h"
#include "sim/machine/machine.h"

namespace sim {

// A device on the SMBus.
class SmbusTarget {
 public:
  virtual ~SmbusTarget() = default;
  // False: the device does not acknowledge its address.
  virtual bool Acknowledge() { return true; }
  // The offset byte sent before a read.
  virtual void SetOffset(uint8_t offset) = 0;
  // The next byte of a read; the device advances its offset.
  virtual uint8_t ReadByte() = 0;
  // Whether a byte-data or word-data read at the offset just set fails (the
  // device does not acknowledge the data phase: a device error).
  virtual bool ReadFails() { return false; }
  // A byte-data or word-data write of `count` bytes to register `command`;
  // false: the device does not acknowledge it.
  virtual bool Write(uint8_t command, const uint8_t* data, unsigned count) { return false; }
};

class SmbusHost : public Device {
 public:
  static constexpr uint32_t kIoSize = 32;
  // Register offsets.
  static constexpr uint32_t kHostStatus = 0x00;
  static constexpr uint32_t kHostControl = 0x02;
  static constexpr uint32_t kHostCommand = 0x03;
  static constexpr uint32_t kSlaveAddress = 0x04;
  static constexpr uint32_t kHostData0 = 0x05;
  static constexpr uint32_t kHostData1 = 0x06;
  static constexpr uint32_t kBlockData = 0x07;
  static constexpr uint32_t kAuxStatus = 0x0C;
  static constexpr uint32_t kAuxControl = 0x0D;
  // Host status bits.
  static constexpr uint8_t kBusy = 1u << 0;
  static constexpr uint8_t kComplete = 1u << 1;
  static constexpr uint8_t kDeviceError = 1u << 2;
  static constexpr uint8_t kBusError = 1u << 3;
  static constexpr uint8_t kFailed = 1u << 4;
  static constexpr uint8_t kByteDone = 1u << 7;
  // Host control bits.
  static constexpr uint8_t kKill = 1u << 1;
  static constexpr uint8_t kCommandMask = 0x1C;
  static constexpr uint8_t kCommandByteData = 0x08;  // 010b
  static constexpr uint8_t kCommandWordData = 0x0C;  // 011b
  static constexpr uint8_t kCommandI2cRead = 0x18;   // 110b
  static constexpr uint8_t kLastByte = 1u << 5;
  static constexpr uint8_t kStart = 1u << 6;
  static constexpr uint8_t kAuxControl32ByteBuffer = 1u << 1;
  static constexpr uint8_t kAuxStatusCrcError = 1u << 0;

  // About one byte at 100 kHz (nine clocks).
  static constexpr uint64_t kDefaultByteTimeNs = 90000;

  explicit SmbusHost(const Clock& clock) : clock_(clock) {}

  const char* name() const override { return "smbus host"; }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override;
  uint32_t ByteRegisters() const override { return kRegisters; }

  // The target answering the 7-bit address (null removes it).
  void Attach(uint8_t address, SmbusTarget* target);
  // A target the host owns, attached at the address.
  template <typename T, typename... Args>
  T* AddTarget(uint8_t address, Args&&... args) {
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = owned.get();
    owned_.push_back(std::move(owned));
    Attach(address, raw);
    return raw;
  }
  void set_byte_time_ns(uint64_t ns) { byte_time_ns_ = ns; }

  // --- Faults.
  // Busy reads set whatever software does.
  void set_never_idle(bool never) { never_idle_ = never; }
  // From the next transaction on, bytes from index `byte` of a transaction
  // never arrive and the host stays busy (a target holding the clock low)
  // until killed. A negative value turns it off.
  void StallAtByte(int byte) { stall_at_ = byte; }
  // The first transaction from now that reaches byte `byte` ends there with
  // a bus error (0: the next transaction, at its address phase). One-shot.
  void BusErrorAtByte(int byte) { bus_error_at_ = byte; }
  // The next transaction ends with a device error and the CRC error bit of
  // auxiliary status (a packet error code that did not match). One-shot.
  void CrcErrorNext() { crc_error_next_ = true; }
  // The next byte-data or word-data transaction never ends: the host stays
  // busy until killed. One-shot.
  void HangNext() { hang_next_ = true; }
  // Status bits as an earlier user left them (e.g. in use, 0x40); software
  // clears them by writing ones.
  void SetStatusBits(uint8_t bits) { status_ |= bits; }

  // --- Observation.
  struct Transaction {
    uint8_t address;  // the slave address byte as written
    uint8_t command;  // the command field (bits 4:2 of host control)
    uint8_t offset;
    bool completed = false;  // ended through the last byte / complete
    uint8_t error = 0;       // device or bus error status bits it ended with
    // The bytes delivered: `byte_count` of them from `first_byte` of the
    // host's record of every transaction's bytes (see Bytes).
    uint32_t first_byte = 0;
    uint32_t byte_count = 0;
  };
  // The first kDeviceLogKept transactions, in order.
  const std::vector<Transaction>& transactions() const { return transactions_.entries(); }
  // The bytes a transaction delivered (of the first kBytesKept bytes of all
  // transactions: a boot's SPD and FRU reads are some 2,300).
  static constexpr size_t kBytesKept = size_t{1} << 20;
  std::vector<uint8_t> Bytes(const Transaction& t) const {
    const std::vector<uint8_t>& bytes = transaction_bytes_.entries();
    const size_t first = std::min<size_t>(t.first_byte, bytes.size());
    const size_t end = std::min<size_t>(uint64_t{t.first_byte} + t.byte_count, bytes.size());
    return std::vector<uint8_t>(bytes.begin() + first, bytes.begin() + end);
  }
  // The first kDeviceLogKept faults.
  const std::vector<std::string>& faults() const { return faults_.entries(); }
  uint64_t status_reads() const { return status_reads_; }
  uint8_t status() const { return status_; }
  uint8_t control() const { return control_; }
  bool busy() const { return active_ || never_idle_; }

 private:
  __attribute__((noinline)) uint8_t ReadStatus();
  __attribute__((noinline)) void WriteStatus(uint8_t value);
  __attribute__((noinline)) void WriteControl(uint8_t value);
  void Tick();
  void Start(uint8_t control);
  void StartI2cRead();
  void RunDataCommand(uint8_t command, bool read);
  void Finish(uint8_t status_bits, bool completed);
  // A byte the current transaction delivered.
  void Deliver(uint8_t byte) {
    transaction_bytes_.Add(byte);
    if (transaction_kept_) ++transactions_.back().byte_count;
  }
  // Misuse, kept apart from the access paths.
  __attribute__((noinline, cold)) void Fault(std::string what) { faults_.Add(std::move(what)); }
  __attribute__((noinline, cold)) void FaultStartWhileBusy(uint8_t control);
  __attribute__((noinline, cold)) void FaultNoByteDone();
  __attribute__((noinline, cold)) void FaultBufferMode();
  __attribute__((noinline, cold)) void FaultCommand(uint8_t command);

  static constexpr unsigned kAddresses = 128;  // 7-bit addresses
  // The registers that answer, one bit per offset.
  static constexpr uint32_t kRegisters =
      1u << kHostStatus | 1u << kHostControl | 1u << kHostCommand | 1u << kSlaveAddress |
      1u << kHostData0 | 1u << kHostData1 | 1u << kBlockData | 1u << kAuxStatus | 1u << kAuxControl;
  static_assert(kIoSize <= 32, "one bit per register offset");

  const Clock& clock_;
  SmbusTarget* targets_[kAddresses] = {};  // by 7-bit address
  std::vector<std::unique_ptr<SmbusTarget>> owned_;
  uint64_t byte_time_ns_ = kDefaultByteTimeNs;
  bool never_idle_ = false;
  int stall_at_ = -1;
  int bus_error_at_ = -1;
  bool crc_error_next_ = false;
  bool hang_next_ = false;
  bool hanging_ = false;

  uint8_t status_ = 0;
  uint8_t control_ = 0;
  uint8_t command_ = 0;
  uint8_t slave_address_ = 0;
  uint8_t data0_ = 0;
  uint8_t data1_ = 0;
  uint8_t block_data_ = 0;
  uint8_t aux_control_ = 0;
  uint8_t aux_status_ = 0;

  bool active_ = false;  // an I2C read is receiving
  SmbusTarget* target_ = nullptr;
  uint32_t byte_index_ = 0;  // of the byte being received
  uint64_t byte_ready_ns_ = 0;
  bool transaction_stalls_ = false;

  BoundedLog<Transaction> transactions_{kDeviceLogKept};
  bool transaction_kept_ = false;  // the current one is transactions_.back()
  // Every transaction's bytes, one after the other.
  BoundedLog<uint8_t> transaction_bytes_{kBytesKept};
  BoundedLog<std::string> faults_{kDeviceLogKept};
  uint64_t status_reads_ = 0;
};

// A 256-byte EEPROM with a one-byte offset: sequential reads wrap at 256.
class SmbusEeprom : public SmbusTarget {
 public:
  static constexpr uint32_t kSize = 256;
  // Shorter images are padded with 0xFF (erased), longer ones cut.
  explicit SmbusEeprom(std::vector<uint8_t> image = {});

  bool Acknowledge() override { return !absent_; }
  void SetOffset(uint8_t offset) override { offset_ = offset; }
  uint8_t ReadByte() override;

  void Load(std::vector<uint8_t> image);
  // A device that does not answer: every transaction is a device error.
  void set_absent(bool absent) { absent_ = absent; }
  const std::vector<uint8_t>& image() const { return image_; }
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  std::vector<uint8_t> image_;
  uint8_t offset_ = 0;
  bool absent_ = false;
  uint64_t bytes_read_ = 0;
};

// A host at `io_base` (kIoSize ports) mapped straight into the machine's I/O
// space, for machines without the SMBus function's configuration space.
SmbusHost* AddSmbusHost(Machine& machine, uint16_t io_base);

}  // namespace sim
