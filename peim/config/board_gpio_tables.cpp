// The board GPIO tables, built at compile time from two descriptions that can
// be read against the board's pad sheet: the pads the board programs, and the
// Config0 value of each run of pads. Config1 is 0 everywhere (no locks).
#include "config/board_gpio_tables.h"

namespace peim {

namespace {

struct PadRun {
  uint8_t group;  // H-series group index
  uint8_t first;
  uint8_t last;
  uint32_t config0;
};

struct PadChange {
  uint8_t group;
  uint8_t pad;
  uint32_t config0;
};

constexpr uint32_t kSeriesTagH = 0x01;

constexpr uint32_t HPadId(uint32_t group, uint32_t pad) {
  return (kSeriesTagH << 24) | (group << 16) | pad;
}

// The pads of both tables.
constexpr PadRun kBoardPads[] = {
    {0, 11, 13, 0}, {0, 15, 23, 0}, {1, 0, 23, 0}, {2, 0, 23, 0}, {3, 0, 23, 0},
    {4, 0, 12, 0},  {5, 0, 23, 0},  {6, 0, 23, 0}, {7, 0, 23, 0}, {8, 0, 10, 0},
    {9, 0, 11, 0},
};

// Config0 of table A, by runs of pads.
constexpr PadRun kTableARuns[] = {
    {0, 11, 11, 0x02A022C3}, {0, 12, 12, 0x026002C7}, {0, 13, 13, 0x02602143},
    {0, 15, 15, 0x326002C3}, {0, 16, 23, 0x02A022F1},

    {1, 0, 5, 0x02A022F1},   {1, 6, 7, 0x02A02143},   {1, 8, 8, 0x02A022F1},
    {1, 9, 9, 0x02A02143},   {1, 10, 11, 0x02A022F1}, {1, 12, 13, 0x02602143},
    {1, 14, 14, 0x12A02143}, {1, 15, 23, 0x02A022F1},

    {2, 0, 1, 0x026002C3},   {2, 2, 2, 0x02A022F1},   {2, 3, 4, 0x026002C3},
    {2, 5, 5, 0x02A022F1},   {2, 6, 7, 0x026002C3},   {2, 8, 21, 0x02A022F1},
    {2, 22, 22, 0x02A022C1}, {2, 23, 23, 0x026122D1},

    {3, 0, 23, 0x02A022F1},

    {4, 0, 7, 0x02A022F1},   {4, 8, 8, 0x02A02143},   {4, 9, 10, 0x026002C3},
    {4, 11, 12, 0x02A022F1},

    {5, 0, 14, 0x02A022F1},  {5, 15, 15, 0x026002C3}, {5, 16, 23, 0x02A022F1},

    {6, 0, 23, 0x02A022F1},

    {7, 0, 23, 0x02A022F1},

    {8, 0, 2, 0x02A002C3},   {8, 3, 3, 0x02A022F1},   {8, 4, 5, 0x02A002C3},
    {8, 6, 6, 0x12A002C3},   {8, 7, 7, 0x02A002C3},   {8, 8, 8, 0x12A002C3},
    {8, 9, 9, 0x02A002C3},   {8, 10, 10, 0x12A002C3},

    {9, 0, 0, 0x02A022F1},   {9, 1, 1, 0x02202143},   {9, 2, 2, 0x3E252143},
    {9, 3, 3, 0x322002C3},   {9, 4, 6, 0x02202143},   {9, 7, 7, 0x02A022F1},
    {9, 8, 8, 0x02202143},   {9, 9, 9, 0x02A022F1},   {9, 10, 11, 0x02202143},
};

// Table B is table A with these pads changed.
constexpr PadChange kTableBChanges[] = {
    {1, 5, 0x02A02143},  {4, 11, 0x026002C3}, {4, 12, 0x026002C3}, {8, 5, 0x02A022F1},
    {8, 6, 0x02A022F1},  {8, 9, 0x02A022F1},  {8, 10, 0x02A022F1},
};

// Config0 of the one run covering a pad; 0 when no run or more than one
// covers it (the builder's checks then fail).
template <uint32_t N>
constexpr uint32_t RunValue(const PadRun (&runs)[N], uint32_t group, uint32_t pad) {
  uint32_t value = 0;
  uint32_t covering = 0;
  for (const PadRun& run : runs) {
    if (run.group == group && run.first <= pad && pad <= run.last) {
      value = run.config0;
      ++covering;
    }
  }
  return covering == 1 ? value : 0;
}

template <uint32_t N>
constexpr uint32_t PadsIn(const PadRun (&runs)[N]) {
  uint32_t pads = 0;
  for (const PadRun& run : runs) pads += run.last - run.first + 1;
  return pads;
}

template <uint32_t N>
constexpr BoardGpioTable BuildTable(const PadRun (&runs)[N]) {
  BoardGpioTable table = {};
  uint32_t i = 0;
  for (const PadRun& pads : kBoardPads) {
    for (uint32_t pad = pads.first; pad <= pads.last; ++pad) {
      table.entries[i++] = {HPadId(pads.group, pad), RunValue(runs, pads.group, pad), 0};
    }
  }
  return table;
}

template <uint32_t N>
constexpr BoardGpioTable WithChanges(BoardGpioTable table, const PadChange (&changes)[N]) {
  for (const PadChange& change : changes) {
    for (GpioPadEntry& entry : table.entries) {
      if (entry.pad_id == HPadId(change.group, change.pad)) entry.config0 = change.config0;
    }
  }
  return table;
}

constexpr bool EveryPadHasAValue(const BoardGpioTable& table) {
  for (const GpioPadEntry& entry : table.entries) {
    if (entry.config0 == 0) return false;
  }
  return true;
}

constexpr bool AscendingPadIds(const BoardGpioTable& table) {
  for (uint32_t i = 1; i < kBoardGpioTableEntries; ++i) {
    if (table[i - 1].pad_id >= table[i].pad_id) return false;
  }
  return true;
}

constexpr uint32_t Differences(const BoardGpioTable& a, const BoardGpioTable& b) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < kBoardGpioTableEntries; ++i) {
    if (a[i].pad_id != b[i].pad_id || a[i].config1 != b[i].config1) return 0xFFFFFFFF;
    if (a[i].config0 != b[i].config0) ++count;
  }
  return count;
}

// Each change replaces a value of table A: it is a real difference.
template <uint32_t N>
constexpr bool ChangesDiffer(const PadChange (&changes)[N]) {
  for (const PadChange& change : changes) {
    if (RunValue(kTableARuns, change.group, change.pad) == change.config0) return false;
  }
  return true;
}

static_assert(PadsIn(kBoardPads) == kBoardGpioTableEntries);
static_assert(PadsIn(kTableARuns) == kBoardGpioTableEntries, "runs cover exactly the board pads");
static_assert(ChangesDiffer(kTableBChanges));

}  // namespace

constexpr BoardGpioTable BoardGpioTableA = BuildTable(kTableARuns);
constexpr BoardGpioTable BoardGpioTableB = WithChanges(BuildTable(kTableARuns), kTableBChanges);

static_assert(EveryPadHasAValue(BoardGpioTableA), "every pad lies in exactly one run");
static_assert(AscendingPadIds(BoardGpioTableA));
static_assert(Differences(BoardGpioTableA, BoardGpioTableB) == 7);
static_assert(BoardGpioTableA[0].pad_id == 0x0100000B && BoardGpioTableA[0].config0 == 0x02A022C3);
static_assert(BoardGpioTableA[191].pad_id == 0x0109000B && BoardGpioTableA[191].config0 == 0x02202143);

}  // namespace peim
