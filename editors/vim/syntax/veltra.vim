" Vim syntax file
" Language:    Veltra, a Pascal dialect with concurrency built in
" Filenames:   *.vlt

if exists("b:current_syntax")
  finish
endif

" Keywords and names are the same in any case.
syntax case ignore

syntax keyword veltraStatement   begin end cobegin coend null
syntax keyword veltraConditional if then else case of
syntax keyword veltraRepeat      while do repeat until forever for to replicate
syntax keyword veltraConcurrent  select or when pri terminate timeout accept requeue
syntax keyword veltraStructure   program const type var procedure function process
syntax keyword veltraStructure   monitor resource guarded export entry forward provides
syntax keyword veltraStructure   record array channel at address offset
syntax keyword veltraOperator    and div in mod not
syntax keyword veltraType        integer real boolean char bitset semaphore condition synchronous
syntax keyword veltraConstant    true false maxint any
syntax keyword veltraFunction    abs arctan bits chr clock cos empty eof eoln exp int
syntax keyword veltraFunction    keypressed ln odd ord pred random readkey round sin sqr
syntax keyword veltraFunction    sqrt succ trunc
syntax keyword veltraFunction    clrscr delay gotoxy initial max_statements priority read
syntax keyword veltraFunction    readln resume signal sleep textbackground textcolor wait
syntax keyword veltraFunction    write writeln

" Numbers: 123, the based 16#FF, the reals 1.5, 2E3 and 1.5e-3, and the
" character codes #65.
syntax match veltraNumber    "\<\d\+\>"
syntax match veltraNumber    "\<\d\+#[0-9a-z]\+\>"
syntax match veltraFloat     "\<\d\+\.\d\+\(e[-+]\=\d\+\)\=\>"
syntax match veltraFloat     "\<\d\+e[-+]\=\d\+\>"
syntax match veltraCharacter "#\d\+"

" A string ends on its own line; '' inside stands for one quote.
syntax region veltraString start="'" skip="''" end="'" end="$" contains=veltraQuote oneline
syntax match  veltraQuote    "''" contained

" Comments open with { or (* and close with } or *), in any combination;
" they do not nest.
syntax region veltraComment start="{\|(\*" end="}\|\*)" contains=veltraTodo,@Spell
syntax keyword veltraTodo    contained TODO FIXME XXX

syntax match veltraSymbol    ":=\|=>\|<>\|<=\|>=\|[-+*/=<>!?%]"

highlight default link veltraStatement   Statement
highlight default link veltraConditional Conditional
highlight default link veltraRepeat      Repeat
highlight default link veltraConcurrent  Keyword
highlight default link veltraStructure   Structure
highlight default link veltraOperator    Operator
highlight default link veltraSymbol      Operator
highlight default link veltraType        Type
highlight default link veltraConstant    Constant
highlight default link veltraFunction    Function
highlight default link veltraNumber      Number
highlight default link veltraFloat       Float
highlight default link veltraCharacter   Character
highlight default link veltraString      String
highlight default link veltraQuote       SpecialChar
highlight default link veltraComment     Comment
highlight default link veltraTodo        Todo

let b:current_syntax = "veltra"
