/* The execute-in-place image: code and constant data in one read-only,
   executable section, then the base relocations. The file layout is the
   memory layout (section alignment equals file alignment), so the image runs
   where flash maps it once its relocations are applied. Anything writable the
   compiler emits lands in .data or .bss, which the image check rejects. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + . :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*)) *(.rdata.*) *(.rodata) *(.rodata.*)
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data) *(.data.*) *(.data$*) *(.tls*) *(.CRT*) *(.ctors*) *(.dtors*) *(.init_array*) *(.idata*)
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss) *(.bss.*) *(.bss$*) *(COMMON)
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.debug*) *(.comment) *(.note*) *(.eh_frame*) *(.gcc_except_table) *(.drectve) *(.pdata) *(.xdata)
  }
}
