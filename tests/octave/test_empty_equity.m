function test_empty_equity()
% No observations: two empty 0 x 1 columns.
in = structpf_case();
for empty = {zeros(0, 1), []}
  in.equity = empty{1};
  [logLik, meanV] = call_structpf(in);
  assert(isequal(size(logLik), [0 1]) && isequal(size(meanV), [0 1]), 'sizes %dx%d and %dx%d', ...
         rows(logLik), columns(logLik), rows(meanV), columns(meanV));
  assert(isa(logLik, 'double') && isa(meanV, 'double'), 'not double');
end
end
