// The board GPIO tables, as two descriptions that can be read against the
// board's pad sheet: the pads the board programs, and the Config0 value of
// each run of pads, with table B's changes on top. The image carries the runs
// and the changes; the checks below expand them at compile time. Config1 is 0
// everywhere (no locks).
#include "config/board_gpio_tables.h"

namespace peim {

namespace {

// The pad sheet's runs: H-series group index, first and last pad, Config0.
struct PadRun {
  uint8_t group_index;
  uint8_t first_pad;
  uint8_t last_pad;
  uint32_t config0;
};

constexpr uint32_t kSeriesTagH = 0x01;

constexpr uint32_t HPadId(uint32_t group, uint32_t pad) {
  return (kSeriesTagH << 24) | (group << 16) | pad;
}

// The pads of both tables.
struct PadRange {
  uint8_t group;
  uint8_t first;
  uint8_t last;
};
constexpr PadRange kBoardPads[] = {
    {0, 11, 13}, {0, 15, 23}, {1, 0, 23}, {2, 0, 23}, {3, 0, 23}, {4, 0, 12},
    {5, 0, 23},  {6, 0, 23},  {7, 0, 23}, {8, 0, 10}, {9, 0, 11},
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
constexpr GpioPadChange kTableBChanges[] = {
    {HPadId(1, 5), 0x02A02143},  {HPadId(4, 11), 0x026002C3}, {HPadId(4, 12), 0x026002C3},
    {HPadId(8, 5), 0x02A022F1},  {HPadId(8, 6), 0x02A022F1},  {HPadId(8, 9), 0x02A022F1},
    {HPadId(8, 10), 0x02A022F1},
};

// Config0 of the one run covering a pad; 0 when no run or more than one
// covers it (the builder's checks then fail).
template <uint32_t N>
constexpr uint32_t RunValue(const PadRun (&runs)[N], uint32_t group, uint32_t pad) {
  uint32_t value = 0;
  uint32_t covering = 0;
  for (const PadRun& run : runs) {
    if (run.group_index == group && run.first_pad <= pad && pad <= run.last_pad) {
      value = run.config0;
      ++covering;
    }
  }
  return covering == 1 ? value : 0;
}

template <uint32_t N>
constexpr uint32_t PadsIn(const PadRun (&runs)[N]) {
  uint32_t pads = 0;
  for (const PadRun& run : runs) pads += run.last_pad - run.first_pad + 1;
  return pads;
}

constexpr uint32_t BoardPadCount() {
  uint32_t pads = 0;
  for (const PadRange& range : kBoardPads) pads += range.last - range.first + 1;
  return pads;
}

// The reference tables: every board pad in the sheet's order, with the value
// of the one run covering it and table B's changes on top.
template <uint32_t N>
constexpr BoardGpioTable BuildTable(const PadRun (&runs)[N]) {
  BoardGpioTable table = {};
  uint32_t i = 0;
  for (const PadRange& pads : kBoardPads) {
    for (uint32_t pad = pads.first; pad <= pads.last; ++pad) {
      table.entries[i++] = {HPadId(pads.group, pad), RunValue(runs, pads.group, pad), 0};
    }
  }
  return table;
}

template <uint32_t N>
constexpr BoardGpioTable WithChanges(BoardGpioTable table, const GpioPadChange (&changes)[N]) {
  for (const GpioPadChange& change : changes) {
    for (GpioPadEntry& entry : table.entries) {
      if (entry.pad_id == change.pad_id) entry.config0 = change.config0;
    }
  }
  return table;
}

// What ProgramGpioTable reads from a run table: its runs in order, pad by
// pad, the first change naming a pad replacing its run's value.
constexpr BoardGpioTable Expand(const GpioRunTable& t) {
  BoardGpioTable table = {};
  uint32_t i = 0;
  for (uint32_t r = 0; r < t.run_count; ++r) {
    for (uint32_t pad = t.runs[r].first_pad; pad <= t.runs[r].last_pad; ++pad) {
      GpioPadEntry entry = {(t.series_tag << 24) | (uint32_t(t.runs[r].group_index) << 16) | pad,
                            t.values[t.runs[r].value], 0};
      for (uint32_t c = t.change_count; c-- > 0;) {
        if (t.changes[c].pad_id == entry.pad_id) entry.config0 = t.changes[c].config0;
      }
      if (i < kBoardGpioTableEntries) table.entries[i] = entry;
      ++i;
    }
  }
  return table;
}

constexpr bool Same(const BoardGpioTable& a, const BoardGpioTable& b) {
  for (uint32_t i = 0; i < kBoardGpioTableEntries; ++i) {
    if (a[i].pad_id != b[i].pad_id || a[i].config0 != b[i].config0 ||
        a[i].config1 != b[i].config1) {
      return false;
    }
  }
  return true;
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
constexpr bool ChangesDiffer(const GpioPadChange (&changes)[N]) {
  for (const GpioPadChange& change : changes) {
    if (RunValue(kTableARuns, (change.pad_id >> 16) & 0xFF, change.pad_id & 0xFFFF) ==
        change.config0) {
      return false;
    }
  }
  return true;
}

static_assert(BoardPadCount() == kBoardGpioTableEntries);
static_assert(PadsIn(kTableARuns) == kBoardGpioTableEntries, "runs cover exactly the board pads");
static_assert(ChangesDiffer(kTableBChanges));

// What the image carries: the runs with their Config0 as an index into the
// list of the values the runs use, in order of first use.
constexpr uint32_t kRunCount = sizeof kTableARuns / sizeof kTableARuns[0];

constexpr uint32_t IndexOf(const uint32_t* values, uint32_t count, uint32_t value) {
  for (uint32_t i = 0; i < count; ++i) {
    if (values[i] == value) return i;
  }
  return count;
}

struct ValueList {
  uint32_t value[kRunCount];
  uint32_t count;
};
constexpr ValueList ValuesOfRuns() {
  ValueList list = {};
  for (const PadRun& run : kTableARuns) {
    if (IndexOf(list.value, list.count, run.config0) == list.count) {
      list.value[list.count++] = run.config0;
    }
  }
  return list;
}
constexpr ValueList kValuesOfRuns = ValuesOfRuns();

struct CarriedValues {
  uint32_t value[kValuesOfRuns.count];
};
constexpr CarriedValues CarryValues() {
  CarriedValues carried = {};
  for (uint32_t i = 0; i < kValuesOfRuns.count; ++i) carried.value[i] = kValuesOfRuns.value[i];
  return carried;
}
constexpr CarriedValues kConfig0Values = CarryValues();

struct CarriedRuns {
  GpioPadRun run[kRunCount];
};
constexpr CarriedRuns CarryRuns() {
  CarriedRuns carried = {};
  for (uint32_t i = 0; i < kRunCount; ++i) {
    const PadRun& r = kTableARuns[i];
    carried.run[i] = {r.group_index, r.first_pad, r.last_pad,
                      uint8_t(IndexOf(kValuesOfRuns.value, kValuesOfRuns.count, r.config0))};
  }
  return carried;
}
constexpr CarriedRuns kCarriedRuns = CarryRuns();
static_assert(kValuesOfRuns.count <= 0xFF);

constexpr GpioRunTable kRunsA = {
    kSeriesTagH, kConfig0Values.value, kCarriedRuns.run, kRunCount, nullptr, 0};
constexpr GpioRunTable kRunsB = {
    kSeriesTagH, kConfig0Values.value, kCarriedRuns.run,
    kRunCount,   kTableBChanges,       sizeof kTableBChanges / sizeof kTableBChanges[0]};
constexpr BoardGpioTable kTableA = BuildTable(kTableARuns);
constexpr BoardGpioTable kTableB = WithChanges(BuildTable(kTableARuns), kTableBChanges);

static_assert(EveryPadHasAValue(kTableA), "every pad lies in exactly one run");
static_assert(AscendingPadIds(kTableA));
static_assert(Differences(kTableA, kTableB) == 7);
static_assert(kTableA[0].pad_id == 0x0100000B && kTableA[0].config0 == 0x02A022C3);
static_assert(kTableA[191].pad_id == 0x0109000B && kTableA[191].config0 == 0x02202143);
// The runs, read in order, are the tables.
static_assert(Same(Expand(kRunsA), kTableA) && Same(Expand(kRunsB), kTableB));

}  // namespace

constexpr GpioRunTable BoardGpioTableA = kRunsA;
constexpr GpioRunTable BoardGpioTableB = kRunsB;

BoardGpioTable BoardGpioEntriesOf(const GpioRunTable& table) { return Expand(table); }

}  // namespace peim
