4-- first;
SELECT 'a;b' AS x, $$it's$$ /* c;
*/ FROM t WHERE v = $q$x;
$q$