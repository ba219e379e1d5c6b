#include "sim/machine/smbus/fru_image.h"

namespace sim {

FruImageBuilder& FruImageBuilder::Manufacturer(std::string text) {
  manufacturer_ = std::move(text);
  return *this;
}
FruImageBuilder& FruImageBuilder::ProductName(std::string text) {
  product_name_ = std::move(text);
  return *this;
}
FruImageBuilder& FruImageBuilder::BoardAreaOffset(uint8_t units) {
  board_area_units_ = units;
  return *this;
}
FruImageBuilder& FruImageBuilder::ManufacturerTypeLength(uint8_t raw) {
  manufacturer_type_length_ = raw;
  return *this;
}
FruImageBuilder& FruImageBuilder::ProductNameTypeLength(uint8_t raw) {
  product_name_type_length_ = raw;
  return *this;
}
FruImageBuilder& FruImageBuilder::Fill(uint8_t byte) {
  fill_ = byte;
  return *this;
}

std::vector<uint8_t> FruImageBuilder::Build() const {
  std::vector<uint8_t> image(kImageSize, fill_);

  if (board_area_units_ != 0) WriteBoardArea(&image);

  // Common header: format version 1, only the board area present, zero
  // checksum over the eight bytes. Written last: a board area that wraps
  // past 255 does not overwrite it.
  uint8_t header[8] = {0x01, 0, 0, board_area_units_, 0, 0, 0, 0};
  uint8_t sum = 0;
  for (int i = 0; i < 7; ++i) sum = static_cast<uint8_t>(sum + header[i]);
  header[7] = static_cast<uint8_t>(-sum);
  for (int i = 0; i < 8; ++i) image[i] = header[i];
  return image;
}

void FruImageBuilder::WriteBoardArea(std::vector<uint8_t>* image) const {
  // Board area: version, length, language, manufacturing time, then the
  // type/length-prefixed fields, the end marker and the area checksum.
  std::vector<uint8_t> area = {0x01, 0, 0x00, 0, 0, 0};
  auto field = [&area](const std::string& text, std::optional<uint8_t> raw) {
    area.push_back(raw ? *raw : static_cast<uint8_t>(kTypeAscii | (text.size() & 0x3F)));
    area.insert(area.end(), text.begin(), text.end());
  };
  field(manufacturer_, manufacturer_type_length_);
  field(product_name_, product_name_type_length_);
  area.push_back(kTypeAscii);  // serial number, empty
  area.push_back(kTypeAscii);  // part number, empty
  area.push_back(kTypeAscii);  // FRU file id, empty
  area.push_back(0xC1);        // end of fields
  while ((area.size() + 1) % 8 != 0) area.push_back(0);
  area.push_back(0);  // checksum
  area[1] = static_cast<uint8_t>(area.size() / 8);
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < area.size(); ++i) sum = static_cast<uint8_t>(sum + area[i]);
  area.back() = static_cast<uint8_t>(-sum);

  const uint8_t base = static_cast<uint8_t>(board_area_units_ * 8);
  for (size_t i = 0; i < area.size() && i < kImageSize; ++i) {
    (*image)[static_cast<uint8_t>(base + i)] = area[i];
  }
}

}  // namespace sim
