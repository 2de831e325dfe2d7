4SELECT (E'\'', 1;
DELETE FROM t;
E'\'')