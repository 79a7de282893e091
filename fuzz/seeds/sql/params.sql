UPDATE T SET A = :A WHERE B = q'<:B>' AND C = ':C' -- :D
/* :E */