// The tables of known PCI adapters of the driver loader's probe: vendor and
// device id, a text of the kernel's description of the device, and the
// module that drives it ("UNKNOWN" where no module of the boot medium
// does). The display table names a card or an X server instead.
#include "console/app/driver_loader.h"

namespace {

// Supplies the rows that pci_probe_stream matches against the kernel's listing: pci_driver_table
// picks one of three constant arrays by kind and reports its length. The probe compares vendor and
// device ids only when the description contains "Unknown"; otherwise it searches the description
// for each row's text, case included, and keeps the rows whose matching text is longest. Rows that
// tie all become candidates, in table order. The arrays have static storage, so the returned
// pointers stay valid for the whole run.
const PciDriverRow kEthernetRows[] = {
    {0x10b7, 0x5900, "3C590 10bT", "3c59x"},      {0x10b7, 0x5952, "3C595 100b-MII", "3c59x"},
    {0x10b7, 0x5951, "3C595 100bT4", "3c59x"},    {0x10b7, 0x5950, "3C595 100bTX", "3c59x"},
    {0x10b7, 0x9001, "3C900 10b Combo", "3c59x"}, {0x10b7, 0x9000, "3C900 10bTPO", "3c59x"},
    {0x10b7, 0x9050, "3C905 100bTX", "3c59x"},    {0x1022, 0x2000, "79C970", "lance"},
    {0x1011, 0x0021, "DC21052", "tulip"},         {0x1011, 0x0019, "DC21142", "tulip"},
    {0x1011, 0x0024, "DC21152", "tulip"},         {0x1011, 0x000f, "DEFPA", "unknown"},
    {0x1011, 0x0002, "DC21040", "tulip"},         {0x1011, 0x0009, "DC21140", "tulip"},
    {0x1011, 0x0014, "DC21041", "tulip"},         {0x103c, 0x1030, "J2585A", "hp100"},
    {0x103c, 0x1031, "J2585B (Lassen)", "hp100"}, {0x8086, 0x1229, "82557", "eepro100"},
    {0x1050, 0x0940, "NE2000-PCI", "ne"},         {0x10b7, 0x9055, "3C905B 100bTX", "3c59x"},
    {0x10b7, 0x9051, "3C905 100bT4", "3c59x"},    {0x1011, 0x0022, "DC21150", "tulip"},
    {0x1014, 0x0018, "Token Ring", "tr"},
};
// The probe gets its row count from sizeof, not from this number; the assertion stops the build
// when a row is added or dropped, so the 23 has to change together with the table.
static_assert(sizeof kEthernetRows / sizeof kEthernetRows[0] == 23);

// Several texts here contain one another, and the probe's longest-match rule keeps them apart. A
// description holding "ABP940UW" also contains "ABP940" and "ABP940U"; the lengths are 8, 6 and 7,
// so only the "ABP940UW" row remains and its module is "UNKNOWN". Shortening a text can therefore
// hand a device to another row's module.
const PciDriverRow kScsiRows[] = {
    {0x9004, 0x5078, "AIC-7850", "aic7xxx"},         {0x9004, 0x5578, "AIC-7855", "aic7xxx"},
    {0x9004, 0x6078, "AIC-7860", "aic7xxx"},         {0x9004, 0x6178, "AIC-7861", "aic7xxx"},
    {0x9004, 0x7078, "AIC-7870", "aic7xxx"},         {0x9004, 0x7178, "AIC-7871", "aic7xxx"},
    {0x9004, 0x7278, "AIC-7872", "aic7xxx"},         {0x9004, 0x7378, "AIC-7873", "aic7xxx"},
    {0x9004, 0x7478, "AIC-7874", "aic7xxx"},         {0x9004, 0x8078, "AIC-7880U", "aic7xxx"},
    {0x9004, 0x8178, "AIC-7881U", "aic7xxx"},        {0x9004, 0x8278, "AIC-7882U", "aic7xxx"},
    {0x9004, 0x8378, "AIC-7883U", "aic7xxx"},        {0x9004, 0x8478, "AIC-7884U", "aic7xxx"},
    {0x10cd, 0x1200, "ABP940", "advansys"},          {0x10cd, 0x1300, "ABP940U", "advansys"},
    {0x104b, 0x8130, "FlashPoint", "BusLogic"},      {0x104b, 0x1040, "MultiMaster", "BusLogic"},
    {0x104b, 0x0140, "MultiMaster NC", "BusLogic"},  {0x1044, 0xa400, "SmartCache/Raid", "dpt"},
    {0x1000, 0x0001, "53c810", "ncr53c8xx"},         {0x1000, 0x0004, "53c815", "ncr53c8xx"},
    {0x1000, 0x0002, "53c820", "ncr53c8xx"},         {0x1000, 0x0003, "53c825", "ncr53c8xx"},
    {0x1000, 0x0006, "53c860", "ncr53c8xx"},         {0x1000, 0x000f, "53c875", "ncr53c8xx"},
    {0x1000, 0x000d, "53c885", "ncr53c8xx"},         {0x1000, 0x000c, "53c895", "ncr53c8xx"},
    {0x1000, 0x000b, "53c896", "ncr53c8xx"},         {0x1077, 0x1020, "ISP1020", "qlogicisp"},
    {0x1077, 0x1022, "ISP1022", "qlogicisp"},        {0x9004, 0x5800, "AIC-5800", "UNKNOWN"},
    {0x9004, 0x1078, "AIC-7810 RAID", "UNKNOWN"},    {0x9004, 0x7895, "AIC-7895U", "UNKNOWN"},
    {0x10cd, 0x2300, "ABP940UW", "UNKNOWN"},         {0x1000, 0x008f, "53c875J", "ncr53c8xx"},
    {0x1119, 0x0100, "GDT 6537RP1", "gdth"},         {0x1119, 0x0101, "GDT 6557RP1", "gdth"},
    {0x1119, 0x0102, "GDT 6111RP1/6511RP1", "gdth"}, {0x1119, 0x0103, "GDT 6121RP1/6521RP1", "gdth"},
    {0x1119, 0x0104, "GDT 6117RD/6517RD", "gdth"},   {0x1119, 0x0105, "GDT 6127RD/6527RD", "gdth"},
    {0x1119, 0x0110, "GDT 6537RD", "gdth"},          {0x1119, 0x0111, "GDT 6557RD", "gdth"},
    {0x1119, 0x0112, "GDT 6111RD/6511RD", "gdth"},   {0x1119, 0x0113, "GDT 6121RD/6521RD", "gdth"},
    {0x1119, 0x0114, "GDT 6118RD/6518RD", "gdth"},   {0x1119, 0x0115, "GDT 6128RD/6528RD", "gdth"},
    {0x1119, 0x0120, "GDT 6538RD", "gdth"},          {0x1119, 0x0121, "GDT 6558RD", "gdth"},
    {0x1119, 0x0122, "GDT 6537RP", "gdth"},          {0x1119, 0x0123, "GDT 6557RP", "gdth"},
    {0x1119, 0x0124, "GDT 6117RP/6517RP", "gdth"},   {0x1119, 0x0125, "GDT 6127RP/6527RP", "gdth"},
};
static_assert(sizeof kScsiRows / sizeof kScsiRows[0] == 54);

// Display adapters: the card or X server to configure.
const PciDriverRow kDisplayRows[] = {
    {0x5333, 0x8811, "Trio32/Trio64", "Card:S3 Trio64 (generic)"},
    {0x1002, 0x4742, "Mach64 GB", "Server:Mach64"},
};

}  // namespace

// Writes the count on every path, so the caller's loops are bounded even when the result is null.
// The count pointer itself must be valid.
const PciDriverRow* pci_driver_table(int kind, int* count) {
  switch (kind) {
    case PCI_ETHERNET:
      *count = static_cast<int>(sizeof kEthernetRows / sizeof kEthernetRows[0]);
      return kEthernetRows;
    case PCI_SCSI:
      *count = static_cast<int>(sizeof kScsiRows / sizeof kScsiRows[0]);
      return kScsiRows;
    // A display controller that the probe compares with these rows and that matches none is still
    // reported, with "UNKNOWN" as both pattern and module.
    case PCI_DISPLAY:
      *count = static_cast<int>(sizeof kDisplayRows / sizeof kDisplayRows[0]);
      return kDisplayRows;
    // With no rows the probe returns 0 for an unlisted kind: KindMatches lets just "Non-VGA
    // device" entries through, and those are dropped when they have no candidate.
    default:
      *count = 0;
      return nullptr;
  }
}
