function [logLik, meanV] = call_structpf(in)
%CALL_STRUCTPF  structpf on the inputs of a case, with as many outputs as
%   asked for.
if nargout < 2
  logLik = structpf(in.params, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity);
else
  [logLik, meanV] = structpf(in.params, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity);
end
end
