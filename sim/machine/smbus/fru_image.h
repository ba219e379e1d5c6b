// A small builder of IPMI FRU information images (256 bytes) for the FRU
// EEPROM: the common header and a board area with manufacturer and product
// name fields, with options to break either.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace sim {

class FruImageBuilder {
 public:
  static constexpr uint32_t kImageSize = 256;
  static constexpr uint8_t kTypeAscii = 0xC0;  // type/length bits 7:6 = 11b

  FruImageBuilder& Manufacturer(std::string text);
  FruImageBuilder& ProductName(std::string text);
  // Board-area offset byte of the common header, in 8-byte units (0: no
  // board area). The area is laid out at offset * 8 modulo 256, as the
  // EEPROM's one-byte offset addresses it.
  FruImageBuilder& BoardAreaOffset(uint8_t units);
  // Raw type/length bytes in place of the ones computed from the texts (the
  // field bytes that follow stay those of the text).
  FruImageBuilder& ManufacturerTypeLength(uint8_t raw);
  FruImageBuilder& ProductNameTypeLength(uint8_t raw);
  // The byte of every location the image does not define (erased: 0xFF).
  FruImageBuilder& Fill(uint8_t byte);

  std::vector<uint8_t> Build() const;

 private:
  void WriteBoardArea(std::vector<uint8_t>* image) const;

  std::string manufacturer_ = "Maker";
  std::string product_name_;
  uint8_t board_area_units_ = 1;
  std::optional<uint8_t> manufacturer_type_length_;
  std::optional<uint8_t> product_name_type_length_;
  uint8_t fill_ = 0xFF;
};

}  // namespace sim
