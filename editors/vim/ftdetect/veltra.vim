" Veltra source files.
autocmd BufRead,BufNewFile *.vlt setfiletype veltra
