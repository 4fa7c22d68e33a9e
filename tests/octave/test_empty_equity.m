function test_empty_equity()
% No observations: two empty 0 x 1 columns, whatever empty shape of no rows
% the three series come in.
in = structpf_case();
for empty = {zeros(0, 1), [], zeros(0, 3)}
  in.equity = empty{1};
  in.debt = empty{1};
  in.maturity = empty{1};
  [logLik, meanV] = call_structpf(in);
  assert(isequal(size(logLik), [0 1]) && isequal(size(meanV), [0 1]), 'sizes %dx%d and %dx%d', ...
         rows(logLik), columns(logLik), rows(meanV), columns(meanV));
  assert(isa(logLik, 'double') && isa(meanV, 'double'), 'not double');
end
end
